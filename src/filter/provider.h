#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "db/builder.h"
#include "db/row_view.h"
#include "filter/expr_builder.h"
#include "filter/field_resolver.h"
#include "filter/list_query.h"
#include "filter/sort.h"

namespace orvell::filter {

// The paging part of a list result; the totals are -1 when they were skipped.
struct PageInfo {
  int64_t page = 1;
  int64_t per_page = 30;
  int64_t total_items = -1;
  int64_t total_pages = -1;
};

// One page of items with its paging numbers (JSON members in this order:
// items, page, perPage, totalItems, totalPages).
template <class T>
struct ListResult {
  std::vector<T> items;
  int64_t page = 1;
  int64_t per_page = 30;
  int64_t total_items = -1;
  int64_t total_pages = -1;
};

// Applies client filters, sorting and paging to a base query and runs it:
// one query for the page and, unless totals are skipped, one that counts the
// matching rows, both through the database builder.
class Provider {
 public:
  static constexpr int64_t kDefaultPerPage = 30;
  static constexpr int64_t kMaxPerPage = 1000;
  static constexpr size_t kMaxFilterLength = 3500;
  static constexpr size_t kMaxSortFieldLength = 256;
  static constexpr int kDefaultMaxSortExpressions = 8;

  // `exprs` and `resolver` must outlive the provider.
  Provider(ExprBuilder& exprs, FieldResolver& resolver) : exprs_(exprs), resolver_(resolver) {}

  // The query to list from and where it runs.
  Provider& Query(Builder& db, ListQuery query);
  Provider& CountColumn(std::string column);
  Provider& Page(int64_t page);
  Provider& PerPage(int64_t per_page);
  Provider& SkipTotal(bool skip);
  Provider& Sort(std::vector<SortField> fields);
  Provider& AddSort(SortField field);
  Provider& Filter(std::vector<std::string> filters);
  Provider& AddFilter(std::string filter);
  Provider& MaxFilterExpressions(int max);
  Provider& MaxSortExpressions(int max);
  // The budget of the page and the count query together. Without one they
  // share the read timeout of the database builder, counted from the start
  // of the page query.
  Provider& WithContext(Context context);

  // Reads "page", "perPage", "skipTotal", "sort" and "filter" from URL query
  // text (the first value of each); fails on a page or perPage that is not
  // an integer.
  Result<void> Parse(std::string_view url_query);

  // The query as it will run for the page (filters, sort and the resolver's
  // joins applied; no paging). For inspection and tests.
  Result<ListQuery> BuildQuery() const;

  // Runs the page query, handing each row to `on_row`, and the count; the
  // paging numbers of the result.
  Result<PageInfo> ExecRows(const std::function<Result<void>(const RowView&)>& on_row) const;

  // Runs the list, reading each row into a T with `read`.
  template <class T>
  Result<ListResult<T>> Exec(const std::function<Result<T>(const RowView&)>& read) const {
    ListResult<T> result;
    auto info = ExecRows([&](const RowView& row) -> Result<void> {
      auto item = read(row);
      if (!item) return std::unexpected(item.error());
      result.items.push_back(std::move(*item));
      return {};
    });
    if (!info) return std::unexpected(info.error());
    result.page = info->page;
    result.per_page = info->per_page;
    result.total_items = info->total_items;
    result.total_pages = info->total_pages;
    return result;
  }

  template <class T>
  Result<ListResult<T>> ParseAndExec(std::string_view url_query, const std::function<Result<T>(const RowView&)>& read) {
    if (auto parsed = Parse(url_query); !parsed) return std::unexpected(parsed.error());
    return Exec<T>(read);
  }

  // The page and page size as they will be used: a page below 1 is 1, a size
  // of 0 or less is 30 and one above 1000 is 1000.
  PageInfo NormalizedPaging() const;

 private:
  ExprBuilder& exprs_;
  FieldResolver& resolver_;
  Builder* db_ = nullptr;
  std::optional<ListQuery> query_;
  std::optional<Context> context_;
  std::string count_column_ = "id";
  std::vector<SortField> sort_;
  std::vector<std::string> filters_;
  int64_t page_ = 1;
  int64_t per_page_ = kDefaultPerPage;
  bool skip_total_ = false;
  int max_filter_expressions_ = ExprBuilder::kDefaultMaxExpressions;
  int max_sort_expressions_ = kDefaultMaxSortExpressions;
};

}  // namespace orvell::filter
