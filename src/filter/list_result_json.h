#pragma once

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "filter/provider.h"

namespace orvell::filter {

// The JSON form of a list result, members in this order: items, page,
// perPage, totalItems, totalPages.
boost::json::object ListResultToJson(const PageInfo& info, boost::json::array items);

}  // namespace orvell::filter
