#include "filter/list_result_json.h"

#include <utility>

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

}  // namespace orvell::filter
