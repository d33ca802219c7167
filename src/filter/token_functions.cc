/*
 * Turns a function token into the SQL expression of that function. CallTokenFunction picks the
 * builder by name; the builder checks the number and token types of the arguments, has the
 * caller's callback resolve each one, and pastes the returned identifiers into the SQL text.
 * Parameters of the arguments are gathered in the result, so that it carries the values its
 * expression refers to.
 */
#include "filter/token_functions.h"

#include <memory>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/text_quote.h"

namespace orvell::filter {

namespace {

// Adds `values` to `out`; the same name with another value is an error.
Result<void> MergeParams(Params& out, const Params& values) {
  for (const auto& param : values) {
    bool found = false;
    for (const auto& existing : out) {
      if (existing.name != param.name) continue;
      // The same name with an equal value is kept once. On a conflict `out` may already hold some
      // of `values`; the callers here give up their whole result then.
      if (existing.value != param.value) return Fail(fmt::format("conflicting param key {}", param.name));
      found = true;
      break;
    }
    if (!found) out.push_back(param);
  }
  return {};
}

bool IsTextLike(const Token& token) {
  return token.type == TokenType::kText || token.type == TokenType::kPlaceholder;
}

// Great-circle distance in kilometres by the spherical law of cosines.
Result<ResolverResult> GeoDistance(const Token& function, const ArgumentResolver& resolve) {
  const auto& args = function.args;
  // The order is longitude then latitude of the first point, then the same for the second.
  if (args.size() != 4) return Fail(fmt::format("[geoDistance] expected 4 arguments, got {}", args.size()));
  ResolverResult resolved[4];
  ResolverResult result;
  for (size_t i = 0; i < 4; ++i) {
    auto type = args[i].type;
    // Quoted text and nested calls are refused. The argument index in the messages counts from 0.
    if (type != TokenType::kIdentifier && type != TokenType::kNumber && type != TokenType::kPlaceholder) {
      return Fail(fmt::format("[geoDistance] argument {} must be an identifier or number", i));
    }
    auto arg = resolve(args[i]);
    if (!arg) return Fail(fmt::format("[geoDistance] failed to resolve argument {}: {}", i, arg.error().message()));
    resolved[i] = std::move(*arg);
    for (const auto& param : resolved[i].params) result.params.push_back(param);
  }
  const auto& lon_a = resolved[0].identifier;
  const auto& lat_a = resolved[1].identifier;
  const auto& lon_b = resolved[2].identifier;
  const auto& lat_b = resolved[3].identifier;
  // 6371 is the mean radius of the Earth in kilometres and acos gives the angle in radians. From
  // longitude 0 to 90 on the equator the inner sum is 0, the angle is pi/2 and the distance about
  // 10007.5. Each latitude is written twice, so its parameters are referenced twice but listed
  // once.
  result.identifier = "(6371 * acos(cos(radians(" + lat_a + ")) * cos(radians(" + lat_b + ")) * " + "cos(radians(" +
                      lon_b + ") - radians(" + lon_a + ")) + " + "sin(radians(" + lat_a + ")) * sin(radians(" + lat_b +
                      "))" + "))";
  result.null_fallback = NullFallback::kDisabled;
  return result;
}

Result<ResolverResult> Strftime(const Token& function, const ArgumentResolver& resolve) {
  const auto& args = function.args;
  if (args.empty()) return Fail(fmt::format("[strftime] expected at least 1 arguments, got {}", args.size()));
  // The limit counts all arguments: the format, the time value and up to eight modifiers.
  if (args.size() > 10) return Fail(fmt::format("[strftime] too many arguments (max allowed 10, got {})", args.size()));
  if (!IsTextLike(args[0])) return Fail("[strftime] expects the first argument to be a format string");

  ResolverResult result;
  // SQLite's strftime returns NULL for a time value it cannot read, so the result must not be
  // assumed to be non-empty.
  result.null_fallback = NullFallback::kEnforced;
  std::vector<std::string> identifiers;
  std::shared_ptr<const MultiMatchSubquery> time_multi;

  auto format = resolve(args[0]);
  if (!format) return Fail(fmt::format("[strftime] failed to resolve format argument: {}", format.error().message()));
  // Arguments may share a parameter, so they are merged rather than appended.
  if (auto merged = MergeParams(result.params, format->params); !merged) return std::unexpected(merged.error());
  identifiers.push_back(format->identifier);

  if (args.size() > 1) {
    // A function token is refused, so calls cannot be nested as the time value.
    auto type = args[1].type;
    if (type != TokenType::kText && type != TokenType::kIdentifier && type != TokenType::kNumber &&
        type != TokenType::kPlaceholder) {
      return Fail("[strftime] expects the second argument to be of a valid time-value type");
    }
    auto time = resolve(args[1]);
    if (!time) return Fail(fmt::format("[strftime] failed to resolve time-value argument: {}", time.error().message()));
    if (auto merged = MergeParams(result.params, time->params); !merged) return std::unexpected(merged.error());
    identifiers.push_back(time->identifier);
    // Stays null unless the time value stands for several values; only this argument can make the
    // result multi-valued.
    time_multi = time->multi_match;
  }
  for (size_t i = 2; i < args.size(); ++i) {
    if (!IsTextLike(args[i])) return Fail(fmt::format("[strftime] invalid modifier argument {} - can be only string", i));
    auto modifier = resolve(args[i]);
    if (!modifier) {
      return Fail(fmt::format("[strftime] failed to resolve modifier argument {}: {}", i, modifier.error().message()));
    }
    if (auto merged = MergeParams(result.params, modifier->params); !merged) return std::unexpected(merged.error());
    identifiers.push_back(modifier->identifier);
  }

  // Writes the call with the arguments in order; a given time_value replaces the one at index 1.
  // With "{:f1}" and "[[posts.created]]", call(nullptr) gives "strftime({:f1},[[posts.created]])".
  auto call = [&identifiers](const std::string* time_value) {
    std::string sql = "strftime(";
    for (size_t i = 0; i < identifiers.size(); ++i) {
      if (i > 0) sql += ',';
      sql += i == 1 && time_value != nullptr ? *time_value : identifiers[i];
    }
    return sql + ")";
  };
  result.identifier = call(nullptr);
  if (time_multi) {
    // The resolved subquery is shared and const, so a copy is changed. Its tables and joins stay
    // the same; only the selected value is wrapped, which formats each listed value on its own.
    auto multi = std::make_shared<MultiMatchSubquery>(*time_multi);
    multi->value_identifier = call(&time_multi->value_identifier);
    result.multi_match = std::move(multi);
  }
  return result;
}

}  // namespace

// Names are compared exactly, including case, so "Strftime" is an unknown function.
Result<ResolverResult> CallTokenFunction(const Token& function, const ArgumentResolver& resolve) {
  if (function.literal == "geoDistance") return GeoDistance(function, resolve);
  if (function.literal == "strftime") return Strftime(function, resolve);
  return Fail(fmt::format("unknown function {}", Quote(function.literal)));
}

}  // namespace orvell::filter
