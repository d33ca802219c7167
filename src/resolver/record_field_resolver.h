#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>

#include "core/app.h"
#include "filter/field_resolver.h"
#include "filter/random_names.h"
#include "resolver/request_data.h"
#include "resolver/resolver_tools.h"

namespace orvell::resolver {

// Resolves the identifiers of rules, filters and sorts over the records of
// one collection: fields, relation paths (up to six relations deep),
// back-relations ("posts_via_author"), JSON paths, other collections
// ("@collection.name[:alias].field"), modifiers (":isset", ":changed",
// ":length", ":each", ":lower") and the request values ("@request.*"), which
// are bound as parameters.
//
// Relations that hold one value per row become LEFT JOINs of the main query
// (added by UpdateQuery). Paths that can hold several values per row are read
// only through multi-match subqueries, which the filter builder evaluates as
// EXISTS tests, so separate multi-valued operands never multiply the rows of
// the main query.
//
// Without `allow_hidden_fields` (every requester but superusers) hidden
// fields are refused, a path may pass through at most kMaxMultiValuedHops
// multi-valued joins (each multiplies the rows behind one test), auth emails
// match only where their owners made them visible, collections whose list
// rule is null cannot be referenced and the
// rows of related collections the requester may not list behave as absent:
// their list rule is part of every join condition that reaches them.
//
// One resolver serves one query build; it is not thread-safe.
class RecordFieldResolver final : public filter::FieldResolver {
 public:
  static constexpr int kMaxNestedRelations = 6;
  // Joins that may match several rows (multiple relations, back-relations,
  // @collection) one identifier may pass through, unless hidden fields are
  // allowed (superusers, internal checks).
  static constexpr int kMaxMultiValuedHops = 2;

  // `app`, `tools` and `request` (null: no request info) must outlive the resolver.
  RecordFieldResolver(App& app, ResolverTools& tools, std::shared_ptr<const collections::Collection> base,
                      const RequestData* request, bool allow_hidden_fields);

  Result<filter::ResolverResult> Resolve(std::string_view field) override;
  // Adds the joins of the single-valued relation paths resolved so far.
  Result<void> UpdateQuery(filter::ListQuery& query) override;
  std::optional<uint64_t> NextBuildSeed() override { return names_.Fork(); }

  // The identifier patterns (exact names or "^...$" expressions) a resolved
  // identifier must match; an empty list allows every identifier.
  const std::vector<std::string>& allowed_fields() const { return allowed_fields_; }
  void SetAllowedFields(std::vector<std::string> fields) { allowed_fields_ = std::move(fields); }
  bool allow_hidden_fields() const { return allow_hidden_fields_; }
  void SetAllowHiddenFields(bool allow) { allow_hidden_fields_ = allow; }

  // The alias under which the base table appears in the query (default: the
  // collection name).
  const std::string& base_alias() const { return base_alias_; }
  void SetBaseAlias(std::string alias) { base_alias_ = std::move(alias); }

  static std::vector<std::string> DefaultAllowedFields();

 private:
  struct Walk;
  struct Step;

  Result<filter::ResolverResult> ResolveRequest(std::string_view field, const std::vector<std::string>& parts);
  Result<filter::ResolverResult> ResolveAuth(std::string_view field, const std::vector<std::string>& parts);
  Result<filter::ResolverResult> ResolveBody(std::string_view field, const std::vector<std::string>& parts,
                                             bool& handled);
  Result<filter::ResolverResult> ResolveStatic(const std::vector<std::string>& parts);
  Result<filter::ResolverResult> ResolveCollection(std::string_view field, const std::vector<std::string>& parts);

  Walk StartWalk(bool null_on_missing);
  Result<filter::ResolverResult> WalkPath(std::string_view field, Walk& walk, const std::vector<std::string>& parts,
                                          size_t start);
  Result<void> JoinStep(Walk& walk, const Step& step);
  filter::ResolverResult Finish(Walk& walk, const std::string& main_value, const std::string& multi_value,
                                filter::NullFallback fallback);

  // The collection named (ignoring case) or identified by `name_or_id`; the
  // base collection itself also when it is not stored yet.
  Result<std::shared_ptr<const collections::Collection>> FindCollection(std::string_view name_or_id);
  // Refuses collections whose list rule is null (for non-superusers) and
  // gives the join condition that keeps only the rows the requester may list.
  Result<std::string> ListRuleCondition(const std::shared_ptr<const collections::Collection>& collection,
                                        const std::string& alias, Params& params);
  const boost::json::object& StaticInfo();
  std::string NewParam(std::string_view prefix, size_t length, DbValue value, Params& params);

  App& app_;
  ResolverTools& tools_;
  std::shared_ptr<const collections::Collection> base_;
  const RequestData* request_;
  bool allow_hidden_fields_;
  std::vector<std::string> allowed_fields_;
  std::string base_alias_;
  // Appended to every alias this resolver makes (empty at the top level).
  std::string join_suffix_;
  // Every relation path is read through subqueries: the conditions must fit
  // in a join's ON clause (list rules of joined collections).
  bool subqueries_only_ = false;
  std::vector<filter::Join> joins_;
  std::map<std::string, std::pair<std::string, Params>, std::less<>> list_rule_conditions_;
  std::optional<boost::json::object> static_info_;
  filter::NameGenerator names_;
};

}  // namespace orvell::resolver
