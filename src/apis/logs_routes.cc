/*
 * Answers the log queries: a filtered and sorted page, statistics, and a single entry. The list
 * and the statistics turn the caller's filter into SQL through one shared LogsApi, which holds the
 * parse cache and field patterns across requests, while a field resolver is made anew for each
 * request. Database and filter errors are wrapped in API errors with a general message.
 */
#include "apis/logs_routes.h"

#include <memory>

#include <boost/json.hpp>

#include "apis/activity_logger.h"
#include "core/app.h"
#include "db/persistence.h"
#include "filter/expr_builder.h"
#include "filter/list_result_json.h"
#include "filter/provider.h"
#include "filter/simple_resolver.h"
#include "router/form_values.h"
#include "tools/list.h"

namespace orvell {
namespace {

constexpr int kMaxFilterExpressions = 200;
constexpr int kMaxSortExpressions = 8;
constexpr std::string_view kNotFoundMessage = "The requested resource wasn't found.";

// Shared by every request of the group: the filter parse cache and the
// compiled field patterns.
struct LogsApi {
  filter::ExprBuilder exprs;
  RegexCache patterns;

  filter::SimpleFieldResolver Resolver() {
    // The fields a filter or sort may name. The pattern admits paths below "data": "data.status"
    // matches, but "data." does not, since the last character must be a word character.
    return filter::SimpleFieldResolver({"id", "created", "level", "message", "data", R"(^data\.[\w\.\:]*\w+$)"},
                                       patterns);
  }
};

router::HandlerResult LogsList(LogsApi& api, RequestEvent& event) {
  auto resolver = api.Resolver();
  filter::Provider provider(api.exprs, resolver);
  filter::ListQuery query;
  query.table = "_logs";
  provider.Query(event.app->AuxConcurrentDB(), std::move(query))
      .CountColumn("id")
      .Page(1)
      .PerPage(filter::Provider::kDefaultPerPage)
      .MaxFilterExpressions(kMaxFilterExpressions)
      .MaxSortExpressions(kMaxSortExpressions);

  boost::json::array items;
  // Called on the spot, so that a parse failure and a query failure end in the same error branch
  // below.
  auto listed = [&]() -> Result<filter::PageInfo> {
    if (auto parsed = provider.Parse(event.RawQuery()); !parsed) return std::unexpected(parsed.error());
    return provider.ExecRows([&](const RowView& row) -> Result<void> {
      Log log;
      // A row that cannot be scanned returns its error to ExecRows instead of being skipped.
      if (auto scanned = ScanModel(log, row); !scanned) return scanned;
      items.push_back(log.ToJson());
      return {};
    });
  }();
  if (!listed) {
    return std::unexpected(
        router::NewBadRequestError("Something went wrong while processing your request.", listed.error()));
  }
  return event.JSON(200, filter::ListResultToJson(*listed, std::move(items)));
}

router::HandlerResult LogsStats(LogsApi& api, RequestEvent& event) {
  std::string condition;
  Params params;
  std::string_view filter = router::FirstValue(event.Query(), "filter");
  // Without a filter, the condition and parameters stay empty.
  if (!filter.empty()) {
    auto resolver = api.Resolver();
    auto built = api.exprs.BuildExprWithLimit(filter, resolver, kMaxFilterExpressions);
    if (!built) return std::unexpected(router::NewBadRequestError("Invalid filter format.", built.error()));
    // The SQL and its parameters come from the same build and must be passed on together.
    condition = std::move(built->sql);
    params = std::move(built->params);
  }
  auto stats = event.app->LogsStats(condition, params);
  if (!stats) return std::unexpected(router::NewBadRequestError("Failed to generate logs stats.", stats.error()));
  boost::json::array items;
  for (const auto& item : *stats) items.push_back(item.ToJson());
  return event.JSON(200, items);
}

router::HandlerResult LogsView(RequestEvent& event) {
  std::string_view id = event.PathValue("id");
  if (id.empty()) return std::unexpected(router::NewNotFoundError(kNotFoundMessage));
  auto found = event.app->FindLogById(id);
  // Any lookup error is reported as 404, with the cause attached.
  if (!found) return std::unexpected(router::NewApiError(404, kNotFoundMessage, found.error()));
  return event.JSON(200, found->ToJson());
}

}  // namespace

void BindLogsRoutes(router::RouterGroup<RequestEvent>& api, router::Handler<RequestEvent> require_superuser) {
  // The handlers capture the pointer by value, so the state lives as long as the routes do.
  auto state = std::make_shared<LogsApi>();
  auto& group = api.Group("/logs");
  group.Bind(std::move(require_superuser));
  group.Bind(SkipSuccessActivityLog());
  group.GET("", [state](RequestEvent& event) { return LogsList(*state, event); });
  group.GET("/stats", [state](RequestEvent& event) { return LogsStats(*state, event); });
  group.GET("/{id}", [state](RequestEvent& event) { return LogsView(event); });
}

}  // namespace orvell
