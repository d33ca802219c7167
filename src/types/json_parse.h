#pragma once

#include <string_view>

#include <boost/json/value.hpp>

#include "base/error.h"

namespace orvell {

// Parses one JSON text; the failure names the reader's cause.
Result<boost::json::value> ParseJson(std::string_view text);

}  // namespace orvell
