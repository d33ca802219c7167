#pragma once

#include <string>
#include <string_view>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "filter/provider.h"

namespace orvell::filter {

// The JSON form of a list result, members in this order: items, page,
// perPage, totalItems, totalPages.
boost::json::object ListResultToJson(const PageInfo& info, boost::json::array items);
// The response JSON text of the same, written in place: kListResultStart,
// the items (written by the response JSON appenders and joined by commas),
// then FinishListResult, so that large pages are not copied once more.
inline constexpr std::string_view kListResultStart = "{\"items\":[";
void FinishListResult(std::string& out, const PageInfo& info);

}  // namespace orvell::filter
