/*
 * Renders one list result either as a JSON object, whose insertion order sets the member order, or
 * as the closing text of a response already being written.
 */
#include "filter/list_result_json.h"

#include <utility>

#include <fmt/format.h>

namespace orvell::filter {

boost::json::object ListResultToJson(const PageInfo& info, boost::json::array items) {
  boost::json::object json;
  json["items"] = std::move(items);
  json["page"] = info.page;
  json["perPage"] = info.per_page;
  json["totalItems"] = info.total_items;
  json["totalPages"] = info.total_pages;
  return json;
}

void FinishListResult(std::string& out, const PageInfo& info) {
  // The doubled brace at the end prints as one, closing the object.
  fmt::format_to(std::back_inserter(out), R"(],"page":{},"perPage":{},"totalItems":{},"totalPages":{}}})", info.page,
                 info.per_page, info.total_items, info.total_pages);
}

}  // namespace orvell::filter
