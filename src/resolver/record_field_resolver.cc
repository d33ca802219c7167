/*
 * Turns the dotted identifiers of filters, sort terms and rules into SQL expressions with the
 * joins and parameters they need. Resolve checks an identifier and sends it down one of three
 * ways: a path of the base collection, of another collection, or of the request. Paths through
 * relations are walked in step in two places, the main query and a multi-match subquery; JoinStep
 * moves both on by one collection and Finish chooses which of them supplies the value. Joins for
 * the main query gather in joins_ over all identifiers, so UpdateQuery belongs after the last
 * Resolve.
 */
#include "resolver/record_field_resolver.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "base/text_quote.h"
#include "collections/fields/relation_field.h"
#include "dbutils/index.h"
#include "resolver/static_lookup.h"
#include "tools/list.h"
#include "types/cast.h"
#include "types/json_text.h"

namespace orvell::resolver {

using collections::Collection;
using collections::Field;
using collections::RelationField;
using filter::Join;
using filter::MultiMatchSubquery;
using filter::NullFallback;
using filter::ResolverResult;
using CollectionRef = std::shared_ptr<const Collection>;

namespace {

// The first seed of every resolver's generated names.
constexpr uint64_t kNamesSeed = 0x5851F42D4C957F2DULL;

// Being listed here only gets a modifier past Resolve; each way of resolving then decides for
// itself which ones apply.
constexpr std::string_view kModifiers[] = {"isset", "changed", "length", "each", "lower"};

// Only ASCII letters, digits and "_": the characters of collection and field
// names. Every name written into SQL (aliases, JSON path keys, parameter
// names) passes through here, so client text can never shape the SQL.
std::string Sanitize(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Other characters are dropped, not replaced: "a-b" becomes "ab". Text made only of them comes
    // out empty, which callers have to allow for.
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') out += c;
  }
  return out;
}

// Folds ASCII letters only; any other byte must match exactly.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Empty text does not count as digits, so an empty path key can never turn into an array index.
bool IsDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Keeps empty parts: "a..b" gives "a", "" and "b". Even empty text gives one part, so callers may
// use front() and back() without a check.
std::vector<std::string> SplitParts(std::string_view text) {
  std::vector<std::string> parts;
  while (true) {
    size_t dot = text.find('.');
    parts.emplace_back(text.substr(0, dot));
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return parts;
}

// "name:modifier" of the last part. A part with more than one ":" keeps
// them all in its name (and then names no field).
struct NameAndModifier {
  std::string name;
  std::string modifier;
};

// "tags:each" gives "tags" and "each". "title:" gives an empty modifier, which callers treat as
// none at all.
NameAndModifier SplitModifier(std::string_view part) {
  size_t colon = part.find(':');
  if (colon == std::string_view::npos || part.find(':', colon + 1) != std::string_view::npos) {
    return {std::string(part), ""};
  }
  return {std::string(part.substr(0, colon)), std::string(part.substr(colon + 1))};
}

// Types whose values can be lists: ":length" and ":each" apply to them.
bool IsMultiValueCapable(const Field& field) {
  return field.Type() == "relation" || field.Type() == "select" || field.Type() == "file";
}

std::string Column(std::string_view alias, std::string_view column) {
  return "[[" + std::string(alias) + "." + std::string(column) + "]]";
}

// The items of a column that holds a JSON list or a single value.
std::string JsonEachOf(const std::string& column) {
  // json_valid has to be asked first, inside iif, because json_type raises an error on malformed
  // JSON. The text abc becomes a list of one item, and so do an empty string and NULL, unlike in
  // JsonLengthOf.
  return fmt::format("json_each(CASE WHEN iif(json_valid({0}), json_type({0})='array', FALSE) THEN {0} ELSE "
                     "json_array({0}) END)",
                     column);
}

std::string JsonLengthOf(const std::string& column) {
  // The list ["a","b"] counts 2 and the plain text abc counts 1, while an empty string and NULL
  // count 0 through the inner CASE.
  return fmt::format("json_array_length(CASE WHEN iif(json_valid({0}), json_type({0})='array', FALSE) THEN {0} ELSE "
                     "(CASE WHEN {0} = '' OR {0} IS NULL THEN json_array() ELSE json_array({0}) END) END)",
                     column);
}

// A JSON path inside a column; a column that is not valid JSON reads as a
// plain value.
std::string JsonExtract(const std::string& column, std::string path) {
  // "a.b" becomes "$.a.b", "[0].a" becomes "$[0].a" and an empty path "$", the whole value. The
  // path lands inside a quoted SQL literal, so callers must build it from sanitized keys only.
  if (!path.empty() && path.front() != '[') path.insert(0, ".");
  return fmt::format("(CASE WHEN json_valid({0}) THEN JSON_EXTRACT({0}, '${1}') ELSE "
                     "JSON_EXTRACT(json_object('kl', {0}), '$.kl{1}') END)",
                     column, path);
}

// The literal NULL without parameters: how a request value or field that is not there reads,
// instead of failing the whole filter.
ResolverResult NullResult() {
  ResolverResult result;
  result.identifier = "NULL";
  return result;
}

// A partial index is unique only among the rows its WHERE covers, so it does not prove that a join
// matches at most one row.
bool HasUniqueIndexOn(const Collection& collection, std::string_view column) {
  auto index = dbutils::FindSingleColumnUniqueIndex(collection.indexes, column);
  return index && index->where.empty();
}

}  // namespace

// The state of one identifier being walked: the active collection and its
// aliases in the main query and in the multi-match subquery.
struct RecordFieldResolver::Walk {
  CollectionRef collection;
  std::string alias;
  std::string mm_alias;
  // Once true it stays true: after one join that may match several rows, the rest of the path
  // lives in the subquery alone.
  bool multi = false;
  // Unknown fields and collections read as NULL instead of failing; set for the walks that start
  // from the request's auth record or body.
  bool null_on_missing = false;
  // Shared because the result of Finish goes on holding it after the walk itself is gone.
  std::shared_ptr<MultiMatchSubquery> mm;
  // Joins so far that may match several rows each.
  int multi_hops = 0;
};

// One join towards the next collection of a path.
struct RecordFieldResolver::Step {
  CollectionRef collection;
  std::string alias;     // in the main query
  std::string mm_alias;  // in the multi-match subquery
  // The join conditions for each alias (the list-rule condition is added;
  // empty: every row of the collection).
  std::string on;
  std::string mm_on;
  std::string table_prefix;  // a json_each join placed before the collection, or empty
  std::string mm_table_prefix;
  std::string prefix_alias;
  std::string mm_prefix_alias;
  Params params;
  bool single_row = true;  // at most one row for each row on its left
};

// The alias is computed from the member base_, not from the moved-from argument, so base_ has to
// be declared before base_alias_. A null base is accepted here and refused by Resolve.
RecordFieldResolver::RecordFieldResolver(App& app, ResolverTools& tools, CollectionRef base,
                                         const RequestData* request, bool allow_hidden_fields)
    : app_(app),
      tools_(tools),
      base_(std::move(base)),
      request_(request),
      allow_hidden_fields_(allow_hidden_fields),
      allowed_fields_(DefaultAllowedFields()),
      base_alias_(Sanitize(base_ ? base_->name : "")),
      // The same names in every request: a resolver builds one query, in which
      // its names differ from each other, and equal requests then run equal
      // SQL text (see NextBuildSeed).
      names_(kNamesSeed) {}

// "@request.auth.id" and "@collection.posts:p.title" pass, while a bare "@request.auth" or
// "@collection.posts" does not, as a path must follow. Identifiers that start with "@" must end in
// a word character, apart from the two exact names.
std::vector<std::string> RecordFieldResolver::DefaultAllowedFields() {
  return {
      R"(^\w+[\w\.\:]*$)",
      R"(^\@request\.context$)",
      R"(^\@request\.method$)",
      R"(^\@request\.auth\.[\w\.\:]*\w+$)",
      R"(^\@request\.body\.[\w\.\:]*\w+$)",
      R"(^\@request\.query\.[\w\.\:]*\w+$)",
      R"(^\@request\.headers\.[\w\.\:]*\w+$)",
      R"(^\@collection\.\w+(\:\w+)?\.[\w\.\:]*\w+$)",
  };
}

// Returns the bare name, which callers wrap as "{:name}". `params` must be the list that travels
// with the SQL using that name, or the placeholder stays unbound.
std::string RecordFieldResolver::NewParam(std::string_view prefix, size_t length, DbValue value, Params& params) {
  std::string name = names_.Next(prefix, length);
  params.push_back(Param{name, std::move(value)});
  return name;
}

Result<CollectionRef> RecordFieldResolver::FindCollection(std::string_view name_or_id) {
  // The base collection is answered from the object this resolver holds, not from the cache, so a
  // path leading back to it sees the same definition as the rest of the query. Ids must match
  // exactly, names without ASCII letter case.
  if (base_ && (base_->id() == name_or_id || EqualsIgnoreCase(base_->name, name_or_id))) return base_;
  return app_.FindCachedCollectionByNameOrId(name_or_id);
}

// Built on first use and kept for the life of the resolver, so later changes to the request are
// not seen. For guests "auth" is a JSON null, and without a request the object is empty.
const boost::json::object& RecordFieldResolver::StaticInfo() {
  if (!static_info_) {
    boost::json::value auth = nullptr;
    if (request_ != nullptr && request_->auth) {
      boost::json::object fields = request_->auth->fields;
      if (const auto& collection = request_->auth->collection) {
        // Fields already in the auth map win; the collection's values only fill gaps.
        if (!fields.contains("collectionId")) fields["collectionId"] = collection->id();
        if (!fields.contains("collectionName")) fields["collectionName"] = collection->name;
      }
      auth = std::move(fields);
    }
    static_info_ = request_ != nullptr ? request_->info.ToJson(auth) : boost::json::object();
  }
  return *static_info_;
}

// "author.name:lower" is split into "author" and "name:lower" and walked from the base collection.
// The order matters: the patterns bound the characters before anything is looked up, and only the
// last part is searched for a modifier.
Result<ResolverResult> RecordFieldResolver::Resolve(std::string_view field) {
  if (!base_) return Fail("missing base collection");
  // An empty pattern list switches this check off altogether.
  if (!allowed_fields_.empty() && !ExistInSliceWithRegex(field, allowed_fields_, tools_.patterns)) {
    return Fail(fmt::format("failed to resolve field {}", Quote(field)));
  }
  auto parts = SplitParts(field);
  auto last = SplitModifier(parts.back());
  if (!last.modifier.empty() &&
      std::find(std::begin(kModifiers), std::end(kModifiers), last.modifier) == std::end(kModifiers)) {
    return Fail(fmt::format("unknown modifier in {}", Quote(field)));
  }
  if (parts.front() == "@collection") return ResolveCollection(field, parts);
  if (parts.front() == "@request") return ResolveRequest(field, parts);
  Walk walk = StartWalk(false);
  return WalkPath(field, walk, parts, 0);
}

// Both sides start at the base collection. For posts the main side reads "posts" and the subquery
// its own copy, "__mm_posts", to be tied to the outer row through target_table_alias. The suffix
// keeps the names of a nested rule resolver apart from those of the resolver around it.
RecordFieldResolver::Walk RecordFieldResolver::StartWalk(bool null_on_missing) {
  Walk walk;
  walk.collection = base_;
  walk.alias = base_alias_;
  walk.null_on_missing = null_on_missing;
  walk.mm = std::make_shared<MultiMatchSubquery>();
  walk.mm->target_table_alias = base_alias_;
  walk.mm->from_table_name = base_->name;
  walk.mm->from_table_alias = "__mm_" + base_alias_ + join_suffix_;
  walk.mm_alias = walk.mm->from_table_alias;
  return walk;
}

// The condition that limits rows joined as `alias` to those the requester may list. An empty
// string means no limit; a null rule is an error, which fails the whole identifier. Parameters of
// the condition are appended to `params`.
Result<std::string> RecordFieldResolver::ListRuleCondition(const CollectionRef& collection, const std::string& alias,
                                                           Params& params) {
  if (allow_hidden_fields_) return std::string();
  if (!collection->list_rule) {
    return Fail(fmt::format("{} fields can be accessed only when allowHiddenFields is enabled or by superusers",
                            Quote(collection->name)));
  }
  if (collection->list_rule->empty()) return std::string();
  // Kept by alias and not by collection, because the SQL names the alias: one collection joined
  // under two aliases needs two conditions. The parameters are copied on each hit, since every
  // join carries its own list.
  if (auto cached = list_rule_conditions_.find(alias); cached != list_rule_conditions_.end()) {
    for (const auto& param : cached->second.second) params.push_back(param);
    return cached->second.first;
  }
  // The rule reads the joined row itself; all of its own relation paths are
  // subqueries, so that it fits in the join's ON clause.
  RecordFieldResolver rule(app_, tools_, collection, request_, true);
  // Its names join this resolver's query, so they come from another stream.
  rule.names_ = filter::NameGenerator(names_.Fork());
  // The rule's plain field names now read the joined row. As the rule resolver allows hidden
  // fields, its own joins ask for no list rules in turn, and that ends the recursion.
  rule.SetBaseAlias(alias);
  // The rule starts its subqueries from the same alias as the outer path, so without a fresh
  // suffix both could use the same "__mm_" names.
  rule.join_suffix_ = "_" + names_.Next("", 8);
  rule.subqueries_only_ = true;
  auto condition =
      tools_.exprs.BuildExprWithLimit(*collection->list_rule, rule, filter::ExprBuilder::kDefaultMaxExpressions);
  if (!condition) {
    return Fail(fmt::format("failed to build {} ListRule join subquery filter expression: {}", Quote(collection->name),
                            condition.error().message()));
  }
  // A join left here would have no place in an ON clause, so it is refused instead of being lost.
  if (!rule.joins_.empty()) {
    return Fail(fmt::format("failed to build {} ListRule join subquery filter expression: unexpected joins",
                            Quote(collection->name)));
  }
  // The parentheses keep a rule such as "a = 1 || b = 2" whole when JoinStep puts " AND " in front
  // of it.
  std::string sql = "(" + condition->sql + ")";
  for (const auto& param : condition->params) params.push_back(param);
  list_rule_conditions_.emplace(alias, std::make_pair(sql, condition->params));
  return sql;
}

// Adds one join to the subquery, and to the main query while the path is still single-valued, then
// makes its collection the active one. joins_ is written only after every condition of the step
// has been built, so a refused step leaves no join of its own there.
Result<void> RecordFieldResolver::JoinStep(Walk& walk, const Step& step) {
  // Each such join multiplies the rows a condition or sort key has to look
  // at by the rows it matches: a few in a row make a request of a handful of
  // records run for minutes. Requesters other than superusers get a bound.
  if (!step.single_row && ++walk.multi_hops > kMaxMultiValuedHops && !allow_hidden_fields_) {
    return Fail(fmt::format("max multi-valued relations ({}) reached in one path", kMaxMultiValuedHops));
  }
  // Two copies, because the list-rule condition is built once for each alias and brings its own
  // parameters each time.
  Params main_params = step.params;
  Params mm_params = step.params;
  std::string on = step.on;
  std::string mm_on = step.mm_on;
  // AND-s the list rule to the ON condition. A step without a condition of its own, as for
  // "@collection", gets the rule alone.
  auto guard = [&](const std::string& alias, std::string& condition, Params& params) -> Result<void> {
    auto rule = ListRuleCondition(step.collection, alias, params);
    if (!rule) return std::unexpected(rule.error());
    if (rule->empty()) return {};
    condition = condition.empty() ? *rule : condition + " AND " + *rule;
    return {};
  };

  // In "author.tags.name", with a single author and several tags, the author join goes to both
  // queries and the tags join to the subquery only. The subquery therefore records every step from
  // the start: it must be complete by the time the path turns multi-valued.
  bool multi = walk.multi || !step.single_row || subqueries_only_;
  if (auto guarded = guard(step.mm_alias, mm_on, mm_params); !guarded) return guarded;
  // The unrolled list has to come before the collection, whose ON condition reads its alias.
  if (!step.mm_table_prefix.empty()) {
    walk.mm->joins.push_back(Join{step.mm_table_prefix, step.mm_prefix_alias, "", {}, true});
  }
  walk.mm->joins.push_back(Join{step.collection->name, step.mm_alias, mm_on, mm_params, !step.single_row});

  if (!multi) {
    if (auto guarded = guard(step.alias, on, main_params); !guarded) return guarded;
    Join join{step.collection->name, step.alias, on, main_params, false};
    // Equal aliases stand for the same path, so "author.name" and "author.city" share one join.
    // Replacing it in place keeps its position ahead of joins that read it, and swaps condition
    // and parameters together, which matters for "@request.auth", where each use makes a new
    // parameter name.
    auto existing = std::find_if(joins_.begin(), joins_.end(),
                                 [&](const Join& other) { return other.table_alias == step.alias; });
    if (existing != joins_.end()) {
      *existing = std::move(join);
    } else {
      joins_.push_back(std::move(join));
    }
  }
  walk.multi = multi;
  walk.collection = step.collection;
  walk.alias = step.alias;
  walk.mm_alias = step.mm_alias;
  return {};
}

// Ends a walk. A single-valued path gives the plain column expression; a multi-valued one hands
// over the subquery, with `multi_value` as the value it selects for each matched row.
ResolverResult RecordFieldResolver::Finish(Walk& walk, const std::string& main_value, const std::string& multi_value,
                                           NullFallback fallback) {
  ResolverResult result;
  result.null_fallback = fallback;
  if (!walk.multi) {
    result.identifier = main_value;
    return result;
  }
  walk.mm->value_identifier = multi_value;
  // Where a single value is needed (function arguments), the first one.
  Params sub_params;
  std::string sub = walk.mm->Build(sub_params);
  // The subquery's parameters are not passed on in result.params, so a subquery that has some
  // cannot be written out here; the identifier is then NULL and the values are reached through
  // multi_match alone.
  result.identifier = sub_params.empty()
                          ? "(SELECT [[__first.multiMatchValue]] FROM (" + sub + ") {{__first}} LIMIT 1)"
                          : std::string("NULL");
  result.multi_match = walk.mm;
  return result;
}

// `start` is the first part below the active collection: 0 for "author.name", 2 for
// "@collection.posts.title" and "@request.auth.team.name", 3 for "@request.body.author.name".
// Every part before the last must lead on through a relation, a back relation or a JSON value.
Result<ResolverResult> RecordFieldResolver::WalkPath(std::string_view field, Walk& walk,
                                                     const std::vector<std::string>& parts, size_t start) {
  auto missing = [&](std::string_view name) -> Result<ResolverResult> {
    if (walk.null_on_missing) return NullResult();
    return Fail(fmt::format("unknown field {}", Quote(name)));
  };
  // Only the last part may carry a modifier. In "a:lower.b" the first part keeps its colon and so
  // names no field.
  auto last = SplitModifier(parts.back());
  size_t last_index = parts.size() - 1;

  for (size_t i = start; i < last_index; ++i) {
    const std::string& part = parts[i];
    const Field* field_def = walk.collection->fields.GetByName(part);
    // A real field wins: one whose own name contains "_via_" is read as that field, never as a
    // back relation.
    bool back_relation = field_def == nullptr && part.find("_via_") != std::string::npos;
    if (field_def == nullptr && !back_relation) return missing(part);
    // Checked at every hop and not only at the end, as a filter running through a hidden relation
    // would reveal its content by which records match.
    if (field_def != nullptr && field_def->hidden() && !allow_hidden_fields_) {
      return Fail(fmt::format("non-filterable field {}", Quote(part)));
    }

    if (field_def != nullptr && (field_def->Type() == "json" || field_def->Type() == "geoPoint")) {
      // The rest of the identifier is a path inside the JSON value.
      std::string path;
      // "meta.items.0.name" gathers "items", then "items[0]", then "items[0].name", which
      // JsonExtract reads as "$.items[0].name". A key made only of digits is always an array
      // index.
      for (size_t j = i + 1; j <= last_index; ++j) {
        std::string key = Sanitize(j == last_index ? std::string_view(last.name) : std::string_view(parts[j]));
        if (key.empty()) return Fail(fmt::format("invalid JSON path in {}", Quote(field)));
        if (IsDigits(key)) {
          path += "[" + key + "]";
        } else {
          path += (path.empty() ? "" : ".") + key;
        }
      }
      std::string column = Sanitize(field_def->name());
      std::string main_value = JsonExtract(Column(walk.alias, column), path);
      std::string multi_value = JsonExtract(Column(walk.mm_alias, column), path);
      if (last.modifier == "lower") {
        main_value = "LOWER(" + main_value + ")";
        multi_value = "LOWER(" + multi_value + ")";
      }
      return Finish(walk, main_value, multi_value, NullFallback::kDisabled);
    }

    // Counts hops from `start`, so a prefix like "@request.body.author" costs nothing. JSON paths
    // have returned by now and are not limited by it.
    if (i - start >= static_cast<size_t>(kMaxNestedRelations)) {
      return Fail(fmt::format("max nested relations reached for field {}", Quote(field)));
    }

    Step step;
    if (back_relation) {
      // The last "_via_" separates the two names: "a_via_b_via_c" means collection "a_via_b" and
      // field "c".
      size_t via = part.rfind("_via_");
      std::string collection_name = part.substr(0, via);
      std::string field_name = part.substr(via + 5);
      auto collection = FindCollection(collection_name);
      if (!collection) {
        if (walk.null_on_missing) return NullResult();
        return Fail(fmt::format("failed to load back relation field {} collection", Quote(part)));
      }
      const Field* back = (*collection)->fields.GetByName(field_name);
      if (back == nullptr) {
        if (walk.null_on_missing) return NullResult();
        return Fail(fmt::format("missing back relation field {}", Quote(field_name)));
      }
      const auto* relation = dynamic_cast<const RelationField*>(back);
      if (relation == nullptr) return Fail(fmt::format("invalid back relation field {}", Quote(field_name)));
      if (back->hidden() && !allow_hidden_fields_) {
        return Fail(fmt::format("non-filterable back relation field {}", Quote(field_name)));
      }
      // The relation must point at the active collection; otherwise its ids would be compared with
      // those of an unrelated table.
      if (relation->collection_id != walk.collection->id()) {
        return Fail(fmt::format("invalid collection reference of a back relation field {}", Quote(field_name)));
      }
      std::string column = Sanitize(back->name());
      // Built from the collection's own name and not from the text given, so naming it by id or in
      // other letter case yields the same alias. From posts, "comments_via_post" becomes
      // "posts_comments_via_post".
      std::string stripped = Sanitize((*collection)->name) + "_via_" + column;
      step.collection = *collection;
      step.alias = walk.alias + "_" + stripped + join_suffix_;
      // No suffix is added here because the first subquery alias already carries it.
      step.mm_alias = walk.mm_alias + "_" + stripped;
      if (!relation->IsMultiple()) {
        step.on = Column(step.alias, column) + " = " + Column(walk.alias, "id");
        step.mm_on = Column(step.mm_alias, column) + " = " + Column(walk.mm_alias, "id");
        // Many rows may point at one record unless a unique index on the relation column forbids
        // it.
        step.single_row = HasUniqueIndexOn(**collection, back->name());
      } else {
        // The row matches when the active record's id is among the items of its list. The braces
        // are doubled for fmt and come out as {{alias}}, the builder's table quoting.
        auto contains = [&](const std::string& alias, const std::string& active) {
          std::string je = "__je_" + alias;
          return fmt::format("{} IN (SELECT {} FROM {} {{{{{}}}}})", Column(active, "id"), Column(je, "value"),
                             JsonEachOf(Column(alias, column)), je);
        };
        step.on = contains(step.alias, walk.alias);
        step.mm_on = contains(step.mm_alias, walk.mm_alias);
        step.single_row = false;
      }
    } else {
      const auto* relation = dynamic_cast<const RelationField*>(field_def);
      if (relation == nullptr) return Fail(fmt::format("field {} is not a valid relation", Quote(part)));
      std::string column = Sanitize(field_def->name());
      // A single relation followed only by "id" is its own column.
      if (!relation->IsMultiple() && i + 1 == last_index && last.name == "id") {
        // No join is made: "author.id" on posts is just [[posts.author]], so neither the related
        // row nor its collection's list rule has a say.
        std::string main_value = Column(walk.alias, column);
        std::string multi_value = Column(walk.mm_alias, column);
        if (last.modifier == "lower") {
          main_value = "LOWER(" + main_value + ")";
          multi_value = "LOWER(" + multi_value + ")";
        }
        return Finish(walk, main_value, multi_value, NullFallback::kAuto);
      }
      auto collection = FindCollection(relation->collection_id);
      if (!collection) {
        if (walk.null_on_missing) return NullResult();
        return Fail(fmt::format("failed to load field {} collection", Quote(part)));
      }
      step.collection = *collection;
      step.alias = walk.alias + "_" + column + join_suffix_;
      step.mm_alias = walk.mm_alias + "_" + column;
      if (!relation->IsMultiple()) {
        // Joined by id, so at most one row matches and single_row keeps its default of true.
        step.on = Column(step.alias, "id") + " = " + Column(walk.alias, column);
        step.mm_on = Column(step.mm_alias, "id") + " = " + Column(walk.mm_alias, column);
      } else {
        // The subquery first unrolls the id list with json_each and then joins the row of each id,
        // so a list of three ids can give three rows for one record.
        step.single_row = false;
        step.prefix_alias = "__je_" + step.alias;
        step.mm_prefix_alias = step.mm_alias + "_je";
        step.table_prefix = JsonEachOf(Column(walk.alias, column));
        step.mm_table_prefix = JsonEachOf(Column(walk.mm_alias, column));
        step.on = Column(step.alias, "id") + " = " + Column(step.prefix_alias, "value");
        step.mm_on = Column(step.mm_alias, "id") + " = " + Column(step.mm_prefix_alias, "value");
      }
    }
    // From here on the walk's collection and aliases are those of the joined collection, and the
    // next part is looked up there.
    if (auto joined = JoinStep(walk, step); !joined) return std::unexpected(joined.error());
  }

  // The last part: a field of the active collection.
  const Field* field_def = walk.collection->fields.GetByName(last.name);
  if (field_def == nullptr) return missing(last.name);
  if (field_def->hidden() && !allow_hidden_fields_) {
    return Fail(fmt::format("non-filterable field {}", Quote(last.name)));
  }
  std::string column = Sanitize(field_def->name());
  NullFallback fallback = NullFallback::kAuto;
  std::string main_value = Column(walk.alias, column);
  std::string multi_value = Column(walk.mm_alias, column);

  if (last.modifier == "length" && IsMultiValueCapable(*field_def)) {
    main_value = JsonLengthOf(main_value);
    multi_value = JsonLengthOf(multi_value);
  } else if (last.modifier == "each" && IsMultiValueCapable(*field_def)) {
    // Every item of the list: read through the subquery only.
    std::string je = "__je_" + walk.mm_alias + "_" + column;
    // This join reads the list column, so it must be made from `multi_value` before that is
    // pointed at the single item. From here the main value no longer counts, as Finish takes the
    // subquery.
    walk.mm->joins.push_back(Join{JsonEachOf(multi_value), je, "", {}, true});
    walk.multi = true;
    multi_value = Column(je, "value");
  } else if (field_def->Type() == "json") {
    // The empty path reads the whole value, which turns the stored JSON text "a" into a plain a
    // that can be compared.
    main_value = JsonExtract(main_value, "");
    multi_value = JsonExtract(multi_value, "");
    fallback = NullFallback::kDisabled;
  }
  // Comes after the JSON step, so that the extracted value is lowered and not its JSON text.
  if (last.modifier == "lower") {
    main_value = "LOWER(" + main_value + ")";
    multi_value = "LOWER(" + multi_value + ")";
  }

  // Without the right to hidden fields, an auth record's email can be matched only where its owner
  // shows it. A multi-valued path has many owners and needs the test on each value; a
  // single-valued one has it around the condition.
  bool hidden_email = !allow_hidden_fields_ && walk.collection->IsAuth() && field_def->name() == "email";
  if (hidden_email && walk.multi) {
    // Each value reads as absent unless its owner made it visible.
    multi_value = fmt::format("(CASE WHEN {} = TRUE THEN {} END)", Column(walk.mm_alias, "emailVisibility"),
                              multi_value);
  }
  auto result = Finish(walk, main_value, multi_value, fallback);
  if (hidden_email && !walk.multi) {
    // AND-ed to the finished condition and not to the value, so that any operator fails on a
    // hidden email, including a negated one such as email != "x".
    std::string visible = Column(walk.alias, "emailVisibility") + " = TRUE";
    result.after_build = [visible](std::string condition) { return "(" + condition + " AND " + visible + ")"; };
  }
  return result;
}

Result<ResolverResult> RecordFieldResolver::ResolveCollection(std::string_view field,
                                                              const std::vector<std::string>& parts) {
  // At least "@collection", the collection and one field.
  if (parts.size() < 3) return Fail(fmt::format("invalid @collection field path in {}", Quote(field)));
  std::string_view target = parts[1];
  std::string alias_name;
  if (size_t colon = target.find(':'); colon != std::string_view::npos) {
    // Sanitized because it becomes part of an SQL alias: "posts:p" is joined as
    // "__collection_alias_p", plain "posts" as "__collection_posts". The different prefixes keep
    // an alias from clashing with a collection of the same name.
    alias_name = Sanitize(target.substr(colon + 1));
    target = target.substr(0, colon);
  }
  auto collection = FindCollection(target);
  if (!collection) {
    return Fail(fmt::format("failed to load collection {} from field path {}", Quote(target), Quote(field)));
  }
  Walk walk = StartWalk(false);
  std::string alias = alias_name.empty() ? "__collection_" + Sanitize((*collection)->name) + join_suffix_
                                         : "__collection_alias_" + alias_name + join_suffix_;
  // Every row of the collection is a candidate: no join condition.
  Step step;
  step.collection = *collection;
  step.alias = alias;
  step.mm_alias = "__mm_" + alias;
  // Sends the whole path to the subquery and counts as the first multi-valued hop of the walk.
  step.single_row = false;
  if (auto joined = JoinStep(walk, step); !joined) return std::unexpected(joined.error());
  return WalkPath(field, walk, parts, 2);
}

Result<ResolverResult> RecordFieldResolver::ResolveRequest(std::string_view field,
                                                           const std::vector<std::string>& parts) {
  // Without a request every "@request" identifier is NULL, ":isset" included.
  if (request_ == nullptr) return NullResult();
  if (parts.size() >= 3 && parts[1] == "auth") return ResolveAuth(field, parts);
  if (parts.size() >= 3 && parts[1] == "body") {
    // The result counts only when ResolveBody sets this flag. "@request.body.title" and
    // "@request.body.title:isset" come back unhandled and are read as static values below.
    bool handled = false;
    auto result = ResolveBody(field, parts, handled);
    if (handled) return result;
  }
  return ResolveStatic(parts);
}

// Reads a value straight from the request without any join. "@request.query.page:isset" looks up
// the path "query", "page", as the leading "@request" and the modifier are taken off.
Result<ResolverResult> RecordFieldResolver::ResolveStatic(const std::vector<std::string>& parts) {
  auto last = SplitModifier(parts.back());
  if (!last.modifier.empty() && last.modifier != "lower" && last.modifier != "isset") {
    return Fail(fmt::format("invalid modifier sequence {}:{}", last.name, last.modifier));
  }
  std::vector<std::string> path(parts.begin() + 1, parts.end());
  path.back() = last.name;
  auto value = LookupStaticValue(StaticInfo(), path);
  // Answered before the null test, so a null that the lookup finds still counts as set.
  if (last.modifier == "isset") {
    ResolverResult result;
    result.identifier = value ? "TRUE" : "FALSE";
    return result;
  }
  // A lookup that fails reads as a missing value.
  if (!value || value->is_null()) return NullResult();

  DbValue bound;
  // The value is always bound and never written into the SQL. Booleans become 1 or 0, as SQLite
  // has no type for them.
  switch (value->kind()) {
    case boost::json::kind::bool_: bound = int64_t{value->get_bool() ? 1 : 0}; break;
    case boost::json::kind::int64: bound = value->get_int64(); break;
    case boost::json::kind::uint64: bound = static_cast<double>(value->get_uint64()); break;
    case boost::json::kind::double_: bound = value->get_double(); break;
    case boost::json::kind::string: {
      std::string text(value->get_string());
      // Query and header values arrive as text, and SQLite ranks any text above any number. When
      // the base collection has a number field named like the last part, "10" is bound as the
      // number 10; text that does not parse stays text.
      const Field* number = base_->fields.GetByName(last.name);
      double parsed = 0;
      if (number != nullptr && number->Type() == "number" && ParseFloat(text, parsed)) {
        bound = parsed;
      } else {
        bound = std::move(text);
      }
      break;
    }
    // Arrays and objects are bound as their JSON text.
    default: bound = WriteJson(*value); break;
  }
  ResolverResult result;
  std::string name = NewParam("f", 10, std::move(bound), result.params);
  result.identifier = "{:" + name + "}";
  if (last.modifier == "lower") result.identifier = "LOWER(" + result.identifier + ")";
  return result;
}

// A few basic fields are answered from the request itself. Anything else, such as
// "@request.auth.team.name", joins the requester's own row by id and so reads what is stored now.
Result<ResolverResult> RecordFieldResolver::ResolveAuth(std::string_view field, const std::vector<std::string>& parts) {
  static constexpr std::string_view kStatic[] = {"id", "collectionId", "collectionName", "email", "emailVisibility",
                                                 "verified"};
  if (parts.size() == 3 &&
      std::find(std::begin(kStatic), std::end(kStatic), SplitModifier(parts[2]).name) != std::end(kStatic)) {
    return ResolveStatic(parts);
  }
  // For guests every other auth field is NULL.
  if (!request_->auth || !request_->auth->collection) return NullResult();
  const auto& auth = *request_->auth;
  std::string auth_id;
  if (auto found = auth.fields.find("id"); found != auth.fields.end()) auth_id = ToText(found->value());

  // Requesters can come from different auth collections, so a field that theirs lacks reads as
  // NULL instead of failing the rule.
  Walk walk = StartWalk(true);
  Step step;
  step.collection = auth.collection;
  step.alias = "__auth_" + Sanitize(auth.collection->name) + join_suffix_;
  step.mm_alias = "__mm_" + step.alias;
  // One parameter serves both conditions, as JoinStep copies step.params to the main query and to
  // the subquery.
  std::string id_param = NewParam("f", 10, auth_id, step.params);
  step.on = Column(step.alias, "id") + " = {:" + id_param + "}";
  step.mm_on = Column(step.mm_alias, "id") + " = {:" + id_param + "}";
  if (auto joined = JoinStep(walk, step); !joined) return std::unexpected(joined.error());
  return WalkPath(field, walk, parts, 2);
}

// Deals with the body forms that need the base collection's field definitions: paths through a
// relation, and the modifiers changed, lower, length and each. When `handled` stays false the
// returned value means nothing and the caller reads the body as plain data.
Result<ResolverResult> RecordFieldResolver::ResolveBody(std::string_view field, const std::vector<std::string>& parts,
                                                        bool& handled) {
  auto head = SplitModifier(parts[2]);
  const Field* field_def = base_->fields.GetByName(head.name);
  if (field_def == nullptr) return NullResult();
  const auto& body = request_->info.body;
  // A key that was not sent and one sent as null look the same from here on.
  boost::json::value value = nullptr;
  if (auto found = body.find(field_def->name()); found != body.end()) value = found->value();
  std::string name = Sanitize(field_def->name());

  const auto* relation = dynamic_cast<const RelationField*>(field_def);
  if (relation != nullptr && parts.size() > 3) {
    handled = true;
    std::vector<std::string> ids;
    // Repeated and empty ids are left out; if none remain there is nothing to join, and the path
    // reads as NULL.
    for (auto& id : ToUniqueStringSlice(value)) {
      if (!id.empty()) ids.push_back(std::move(id));
    }
    if (ids.empty()) return NullResult();
    auto collection = FindCollection(relation->collection_id);
    if (!collection) {
      return Fail(fmt::format("failed to load collection {} from data field {}", Quote(relation->collection_id),
                              Quote(field_def->name())));
    }
    Walk walk = StartWalk(true);
    Step step;
    step.collection = *collection;
    step.alias = "__data_" + Sanitize((*collection)->name) + "_" + name + join_suffix_;
    step.mm_alias = "__mm_" + step.alias;
    std::string list;
    // One parameter for each id, so the ids "a" and "b" give "{:f...}, {:f...}" and what the
    // client sent never becomes SQL text.
    for (auto& id : ids) {
      if (!list.empty()) list += ", ";
      list += "{:" + NewParam("f", 10, std::move(id), step.params) + "}";
    }
    step.on = Column(step.alias, "id") + " IN (" + list + ")";
    step.mm_on = Column(step.mm_alias, "id") + " IN (" + list + ")";
    // Several ids sent for a single relation still stand for several rows.
    step.single_row = !relation->IsMultiple() && ids.size() == 1;
    if (auto joined = JoinStep(walk, step); !joined) return std::unexpected(joined.error());
    return WalkPath(field, walk, parts, 3);
  }
  // A deeper path into a field that is no relation, such as "@request.body.meta.a", is left to the
  // plain lookup.
  if (parts.size() != 3) return NullResult();

  ResolverResult result;
  if (head.modifier == "changed") {
    handled = true;
    // Sent, and different from the stored value.
    std::string changed = fmt::format("@request.body.{0}:isset = true && @request.body.{0} != {0}", name);
    // Resolved by this same resolver, so its joins and parameter names belong to the one query.
    // Neither operand uses ":changed", so the recursion stops after one level.
    auto condition = tools_.exprs.BuildExpr(changed, *this);
    if (!condition) return std::unexpected(condition.error());
    result.identifier = "(" + condition->sql + ")";
    result.params = std::move(condition->params);
    result.null_fallback = NullFallback::kDisabled;
    return result;
  }
  if (head.modifier == "lower") {
    handled = true;
    // A missing or null value is lowered as an empty string and does not read as NULL.
    std::string param = NewParam("infoLower" + name, 8, value.is_null() ? std::string() : ToText(value), result.params);
    result.identifier = "LOWER({:" + param + "})";
    return result;
  }
  if (head.modifier == "length" || head.modifier == "each") {
    handled = true;
    if (!IsMultiValueCapable(*field_def)) {
      return Fail(fmt::format("field {} doesn't support multivalue operations", Quote(field_def->name())));
    }
    // A lone value is treated as a list of one and null as an empty list, so "a" has length 1 and
    // ["a","b"] length 2.
    boost::json::array items;
    if (value.is_array()) {
      items = value.get_array();
    } else if (!value.is_null()) {
      items.push_back(value);
    }
    if (head.modifier == "length") {
      result.identifier = std::to_string(items.size());
      return result;
    }
    // Every sent item, read through the subquery.
    Walk walk = StartWalk(true);
    std::string alias = "__mm___dataEach_je_" + name + join_suffix_;
    // All items travel as one JSON parameter that belongs to the join. Since the subquery then has
    // a parameter, Finish gives NULL as the identifier, and the items are compared through
    // multi_match.
    Params params;
    std::string param = NewParam("mmdataEach", 8, WriteJson(items), params);
    walk.mm->joins.push_back(Join{"json_each({:" + param + "})", alias, "", params, true});
    walk.multi = true;
    return Finish(walk, "NULL", Column(alias, "value"), NullFallback::kAuto);
  }
  return NullResult();
}

// Joins go out in the order their aliases were first used, so each follows the ones its condition
// reads. Only steps that match at most one row get into joins_, so adding them does not multiply
// the records of the query.
Result<void> RecordFieldResolver::UpdateQuery(filter::ListQuery& query) {
  for (const auto& join : joins_) query.AddJoin(join);
  return {};
}

}  // namespace orvell::resolver
