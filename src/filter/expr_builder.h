#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>

#include "base/error.h"
#include "db/params.h"
#include "filter/field_resolver.h"
#include "filter/parse_cache.h"
#include "types/date_time.h"

namespace orvell::filter {

// One SQL condition in the builder notation and the values it binds.
struct Condition {
  std::string sql;
  Params params;
};

// Values for the "{:name}" placeholders of a filter. A name is looked up in
// each map in order; the first map holding it wins.
using Placeholders = std::span<const boost::json::object>;

// Translates filters into SQL conditions. Shared by every request: it owns
// the parse cache (thread-safe), and every build draws its own names.
class ExprBuilder {
 public:
  static constexpr int kDefaultMaxExpressions = 200;

  // `clock` gives "now" for the date macros (the system clock when empty).
  explicit ExprBuilder(std::function<DateTime()> clock = {});

  // BuildExprWithLimit with the default limit of 200 comparisons.
  Result<Condition> BuildExpr(std::string_view filter, FieldResolver& resolver, Placeholders placeholders = {});

  // The condition of `filter`: identifiers go through `resolver`, every
  // literal and placeholder value becomes a bound parameter. Fails when the
  // filter does not parse, holds more than `max_expressions` comparisons, or
  // an operand does not resolve.
  Result<Condition> BuildExprWithLimit(std::string_view filter, FieldResolver& resolver, int max_expressions,
                                       Placeholders placeholders = {});

  ParseCache& parse_cache() { return parse_cache_; }

  // A fresh seed for the names of one build.
  uint64_t NextSeed() { return seed_.fetch_add(1, std::memory_order_relaxed); }

 private:
  ParseCache parse_cache_;
  std::function<DateTime()> clock_;
  std::atomic<uint64_t> seed_;
};

}  // namespace orvell::filter
