/*
 * Turns list options, set in code or read from URL text, into one page of rows and an optional
 * total. The setters and Parse only store values; length and count limits are checked when the
 * query is built. Running needs a base query and a database first. ExecRows then takes the unpaged
 * query from BuildQuery and derives both the page and the count statement from that single build,
 * so the two share the same filters and joins.
 */
#include "filter/provider.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "base/text_quote.h"
#include "router/form_values.h"
#include "tools/names.h"
#include "types/cast.h"

namespace orvell::filter {

namespace {

// The whole text must be consumed: "12abc", " 5", "+5", an empty text and a value beyond 64 bits
// all fail, while "-5" passes.
Result<int64_t> ParseInteger(std::string_view name, std::string_view text) {
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) {
    return Fail(fmt::format("invalid {} value {}: expected an integer", name, Quote(text)));
  }
  return value;
}

}  // namespace

Provider& Provider::Query(Builder& db, ListQuery query) {
  // Only the address is kept, so the builder must outlive the calls that run the list.
  db_ = &db;
  query_ = std::move(query);
  return *this;
}

Provider& Provider::CountColumn(std::string column) {
  count_column_ = std::move(column);
  return *this;
}

Provider& Provider::Page(int64_t page) {
  page_ = page;
  return *this;
}

Provider& Provider::PerPage(int64_t per_page) {
  per_page_ = per_page;
  return *this;
}

Provider& Provider::SkipTotal(bool skip) {
  skip_total_ = skip;
  return *this;
}

Provider& Provider::Sort(std::vector<SortField> fields) {
  sort_ = std::move(fields);
  return *this;
}

Provider& Provider::AddSort(SortField field) {
  sort_.push_back(std::move(field));
  return *this;
}

Provider& Provider::Filter(std::vector<std::string> filters) {
  filters_ = std::move(filters);
  return *this;
}

Provider& Provider::AddFilter(std::string filter) {
  filters_.push_back(std::move(filter));
  return *this;
}

Provider& Provider::MaxFilterExpressions(int max) {
  max_filter_expressions_ = max;
  return *this;
}

Provider& Provider::MaxSortExpressions(int max) {
  max_sort_expressions_ = max;
  return *this;
}

Provider& Provider::WithContext(Context context) {
  context_ = std::move(context);
  return *this;
}

Result<void> Provider::Parse(std::string_view url_query) {
  auto values = router::ParseQuery(url_query);
  auto first = [&values](std::string_view name) -> const std::string* {
    for (const auto& [key, value] : values) {
      if (key == name) return &value;
    }
    return nullptr;
  };
  if (const auto* raw = first("skipTotal")) skip_total_ = ToBool(std::string_view(*raw));
  if (const auto* raw = first("page")) {
    auto page = ParseInteger("page", *raw);
    if (!page) return std::unexpected(page.error());
    page_ = *page;
  }
  if (const auto* raw = first("perPage")) {
    auto per_page = ParseInteger("perPage", *raw);
    if (!per_page) return std::unexpected(per_page.error());
    per_page_ = *per_page;
  }
  if (const auto* raw = first("sort"); raw != nullptr && !raw->empty()) {
    // Appended after the fields set in code, so those keep precedence in the ordering, and both
    // kinds count towards the sort limit.
    for (auto& field : ParseSortFromString(*raw)) sort_.push_back(std::move(field));
  }
  if (const auto* raw = first("filter"); raw != nullptr && !raw->empty()) filters_.push_back(*raw);
  return {};
}

PageInfo Provider::NormalizedPaging() const {
  PageInfo info;
  info.per_page = per_page_ <= 0 ? kDefaultPerPage : std::min(per_page_, kMaxPerPage);
  // The offset must fit in 64 bits: pages beyond that are simply empty.
  int64_t max_page = std::numeric_limits<int64_t>::max() / info.per_page;
  // With 1000 rows per page the highest page is 9223372036854775, so per_page * (page - 1) cannot
  // overflow.
  info.page = std::clamp<int64_t>(page_, 1, max_page);
  return info;
}

Result<ListQuery> Provider::BuildQuery() const {
  if (!query_) return Fail("query is not set");
  // Works on a copy, so repeated builds start from the same base query and never stack conditions.
  ListQuery query = *query_;

  for (const auto& filter : filters_) {
    if (filter.empty()) continue;
    // The limit applies to each filter separately, and a filter of exactly 3500 bytes still
    // passes.
    if (filter.size() > kMaxFilterLength) return Fail("max filter length limit reached");
    auto condition = exprs_.BuildExprWithLimit(filter, resolver_, max_filter_expressions_);
    if (!condition) return std::unexpected(condition.error());
    query.AndWhere(std::move(condition->sql), condition->params);
  }

  // A negative limit is raised to 0 before the cast; -1 would otherwise become a huge size_t and
  // switch the limit off.
  if (sort_.size() > static_cast<size_t>(std::max(max_sort_expressions_, 0))) {
    return Fail("max sort expressions limit reached");
  }
  for (const auto& field : sort_) {
    if (field.name.size() >= kMaxSortFieldLength) return Fail("max sort field length limit reached");
    Params values;
    auto term = BuildSortExpr(field, resolver_, values);
    if (!term) return std::unexpected(term.error());
    query.Bind(values);
    // Position 2 is just past the opening brackets: for a table "posts", "[[_rowid_]] ASC" becomes
    // "[[posts._rowid_]] ASC".
    if (field.name == "@rowid" && term->find('.') == std::string::npos) {
      // Qualified by the main table, so joins cannot make it ambiguous.
      term->insert(2, Columnify(query.TableRef()) + ".");
    }
    query.order_by.push_back(std::move(*term));
  }

  // Comes after every filter and sort field has been resolved, so the resolver's joins can cover
  // them all.
  if (auto updated = resolver_.UpdateQuery(query); !updated) return std::unexpected(updated.error());
  return query;
}

Result<PageInfo> Provider::ExecRows(const std::function<Result<void>(const RowView&)>& on_row) const {
  if (!query_ || db_ == nullptr) return Fail("query is not set");
  auto built = BuildQuery();
  if (!built) return std::unexpected(built.error());
  PageInfo info = NormalizedPaging();

  // One deadline for both queries: a slow page must not leave the count a
  // fresh allowance of its own.
  Context budget = context_ ? *context_ : Context();
  // The read timeout is only a fallback: a context given by the caller is used as it is.
  if (!context_ && db_->read_timeout().count() > 0) {
    budget = budget.WithTimeout(std::chrono::duration_cast<Context::Clock::duration>(db_->read_timeout()));
  }

  ListQuery page_query = *built;
  page_query.limit = info.per_page;
  // Pages count from 1: page 3 with 30 rows per page skips 60 rows.
  page_query.offset = info.per_page * (info.page - 1);
  auto fetched = db_->NewQuery(page_query.Sql()).Bind(page_query.params).WithContext(budget).Each(
      [&on_row](const RowView& row) { return on_row(row); });
  if (!fetched) return std::unexpected(fetched.error());
  if (skip_total_) return info;

  // Counted on this thread after the page: a thread per list request costs
  // more than it saves under load. Rows repeat only in DISTINCT queries.
  ListQuery count_query = std::move(*built);
  // COUNT over a column leaves out NULLs, so rows where this column is NULL are missing from the
  // total.
  std::string counted = "[[" + count_query.TableRef() + "." + count_column_ + "]]";
  count_query.columns = {count_query.distinct ? "COUNT(DISTINCT " + counted + ")" : "COUNT(" + counted + ")"};
  // DISTINCT now sits inside the aggregate; grouping must go too, or there would be one count per
  // group instead of one total.
  count_query.distinct = false;
  count_query.group_by.clear();
  count_query.order_by.clear();
  count_query.limit = -1;
  // An aggregate yields a single row, which an offset left from the base query would skip.
  count_query.offset = 0;
  int64_t total = 0;
  auto ran = db_->NewQuery(count_query.Sql()).Bind(count_query.params).WithContext(budget).One([&total](const RowView& row) {
    total = row.Int(0);
    return Result<void>{};
  });
  if (!ran) return std::unexpected(ran.error());
  info.total_items = total;
  // Rounds up: 61 rows at 30 per page give (61 + 29) / 30 = 3 pages, and no rows give 0.
  info.total_pages = (total + info.per_page - 1) / info.per_page;
  return info;
}

}  // namespace orvell::filter
