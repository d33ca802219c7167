// The natives of the $apis helpers that answer requests (auth responses,
// record enrichment), of $mails, and the built-in handler and middleware
// values scripts pass to routerAdd and routerUse.

#include "jsvm/bindings_apis.h"
#include "jsvm/native_args.h"

#include <any>
#include <charconv>
#include <filesystem>

#include "apis/activity_logger.h"
#include "apis/middlewares/basic.h"
#include "apis/middlewares/gzip.h"
#include "apis/record_auth_response.h"
#include "apis/record_enrich.h"
#include "core/app.h"
#include "mails/record_mails.h"
#include "records/record_upsert.h"
#include "router/file_serving.h"

namespace orvell::jsvm {
namespace {

namespace json = boost::json;

using args::Text;
using args::Thrown;

// What the request helpers share for the application's life: the resolver
// tools and the state of auth responses (no collection rate limits: the
// script's own route decides those). Kept in the application's store.
struct ScriptApisState {
  // Must stay declared before `auth`, whose initializer uses it: members are initialized in
  // declaration order.
  resolver::ResolverTools tools;
  AuthRoutesState auth{tools, nullptr, auth::RecordMailsSender()};
};

constexpr const char* kStateKey = "__klScriptApisState";

std::shared_ptr<ScriptApisState> StateOf(App& app) {
  AppStore& store = app.Store();
  std::any found = store.Get(kStateKey);
  // The pointer form of any_cast gives null for an empty or differently typed entry instead of
  // throwing, and the code below then builds and stores a new state. The caller gets its own
  // shared pointer, which keeps the state alive while it is in use.
  if (auto* state = std::any_cast<std::shared_ptr<ScriptApisState>>(&found)) return *state;
  auto made = std::make_shared<ScriptApisState>();
  store.Set(kStateKey, std::any(made));
  return made;
}

}  // namespace

// Maps a built-in's name and its text arguments to a middleware. An unknown name gives nullopt,
// which leaves the reaction to the caller.
std::optional<router::Handler<RequestEvent>> ApisMiddleware(const std::string& name,
                                                           const std::vector<std::string>& args) {
  if (name == "skipSuccessActivityLog") return SkipSuccessActivityLog();
  if (name == "gzip") return middlewares::Gzip();
  if (name == "bodyLimit") {
    int64_t bytes = 0;
    // from_chars leaves `bytes` at 0 when the text does not start with a number or the number does
    // not fit. "1048576" gives 1048576.
    if (!args.empty()) std::from_chars(args[0].data(), args[0].data() + args[0].size(), bytes);
    return middlewares::BodyLimit(bytes);
  }
  return std::nullopt;
}

router::Action<RequestEvent> ApisHandler(const std::string& name, const std::vector<std::string>& args) {
  // "static" without a root directory is not accepted here and ends in the error handler below.
  if (name == "static" && !args.empty()) {
    std::filesystem::path root = args[0];
    bool index_fallback = args.size() > 1 && args[1] == "true";
    // Both values are captured by copy because the action runs later, when `args` may no longer
    // exist.
    return [root, index_fallback](RequestEvent& e) { return router::ServeStatic(e, root, index_fallback); };
  }
  // The failure is deferred: creating the action succeeds, and each request that reaches it gets
  // the internal server error naming the handler.
  return [name](RequestEvent&) -> router::HandlerResult {
    return std::unexpected(router::NewInternalServerError("unknown built-in handler " + name));
  };
}

void InstallApisBindings(Runtime& runtime, ScriptVm& vm) {
  (void)runtime;
  ScriptVm* self = &vm;
  auto& engine = vm.engine();

  // Keeps the run beside its request, since the natives below need both: the run to look up
  // records, the request to answer or enrich for.
  struct Target {
    RunContext* run;
    RequestEvent* request;
  };
  auto request_of = [self](const json::array& args) -> ScriptResult<Target> {
    auto run = self->RunFor(args::At(args, 0));
    if (!run) return std::unexpected(run.error());
    if (!(*run)->request) return std::unexpected(Thrown("the event has no request"));
    return Target{*run, (*run)->request};
  };
  auto record_at = [](RunContext& run, const json::value& index) -> ScriptResult<RecordPtr> {
    // A value that is not a number becomes -1 and so fails the same range test as a bad index.
    int64_t i = index.is_number() ? args::IntegerOf(index) : -1;
    if (i < 0 || static_cast<size_t>(i) >= run.records.size() || !run.records[i]) {
      return std::unexpected(Thrown("unknown record"));
    }
    // Records of the run are kept alive by the event or the run itself; an
    // aliasing pointer hands them to calls that want shared ones.
    for (const auto& owned : run.owned) {
      // Returns the shared pointer the run already holds, so the record has one reference count.
      // With records A and B of which only B is in `owned`, index 1 gives B's pointer, while index
      // 0 passes the range test but ends in the error after the loop.
      if (owned.get() == run.records[i]) return owned;
    }
    return std::unexpected(Thrown("the record cannot be used here"));
  };

  engine.SetNative("apis.recordAuthResponse", [self, request_of, record_at](const json::array& args)
                                                  -> ScriptResult<json::value> {
    auto target = request_of(args);
    if (!target) return std::unexpected(target.error());
    auto record = record_at(*target->run, args::At(args, 1));
    if (!record) return std::unexpected(record.error());
    // A missing or non-object meta becomes an empty object, so the script may leave it out.
    json::object meta = args::At(args, 3).is_object() ? args::At(args, 3).as_object() : json::object();
    auto state = StateOf(*target->request->app);
    auto answered = RecordAuthResponse(state->auth, *target->request, (*record)->collection(), *record,
                                       Text(args, 2), "", std::move(meta));
    // On success the response has been written by the call itself, and the script gets only null.
    if (!answered) return std::unexpected(self->Throw(router::AsError(answered.error())));
    return nullptr;
  });

  engine.SetNative("apis.enrich", [self, request_of, record_at](const json::array& args) -> ScriptResult<json::value> {
    auto target = request_of(args);
    if (!target) return std::unexpected(target.error());
    std::vector<RecordPtr> records;
    if (args::At(args, 1).is_array()) {
      for (const auto& index : args::At(args, 1).as_array()) {
        auto record = record_at(*target->run, index);
        // One bad index fails the whole call before anything is enriched, because the records are
        // all collected first.
        if (!record) return std::unexpected(record.error());
        records.push_back(*record);
      }
    }
    std::vector<std::string> expands;
    if (args::At(args, 2).is_array()) {
      for (const auto& item : args::At(args, 2).as_array()) {
        // Entries that are not strings are skipped silently, unlike bad record indexes. With
        // ["author", 5] only "author" is expanded.
        if (item.is_string()) expands.emplace_back(item.as_string());
      }
    }
    auto state = StateOf(*target->request->app);
    // The records are changed in place, so the script sees the result through the indexes it
    // already has and needs no return value.
    if (auto done = EnrichRecords(state->tools, *target->request, records, expands); !done) {
      return std::unexpected(self->Throw(done.error()));
    }
    return nullptr;
  });

  // RecordUpsertForm.submit: (token, record index, data, access level
  // 0 ordinary, 1 manager, 2 superuser) on the run's application.
  engine.SetNative("form.recordUpsert", [self, record_at](const json::array& args) -> ScriptResult<json::value> {
    // Only the run and its application are needed here, not a request, so the form also works in
    // runs that have none.
    auto run = self->RunFor(args::At(args, 0));
    if (!run) return std::unexpected(run.error());
    if (!(*run)->app) return std::unexpected(Thrown("the event has no application"));
    auto record = record_at(**run, args::At(args, 1));
    if (!record) return std::unexpected(record.error());
    RecordUpsert form(*(*run)->app, *record);
    // Anything but 1 or 2, including a missing or non-number level, grants nothing and leaves the
    // form with ordinary access.
    int64_t access = args::At(args, 3).is_number() ? args::IntegerOf(args::At(args, 3)) : 0;
    if (access == 1) form.GrantManagerAccess();
    if (access == 2) form.GrantSuperuserAccess();
    // Comes after the grants, so the data is loaded with the access level already set. Without an
    // object nothing is loaded, and Submit still runs on the record as it stands.
    if (args::At(args, 2).is_object()) form.Load(args::At(args, 2).as_object());
    if (auto submitted = form.Submit(); !submitted) return std::unexpected(self->Throw(submitted.error()));
    return nullptr;
  });

  // $mails: (token, kind, record index, extra texts...) on the run's
  // application.
  engine.SetNative("mails.send", [self, record_at](const json::array& args) -> ScriptResult<json::value> {
    auto run = self->RunFor(args::At(args, 0));
    if (!run) return std::unexpected(run.error());
    if (!(*run)->app) return std::unexpected(Thrown("the event has no application"));
    // The record is resolved before the kind is compared, so a bad index is reported even when the
    // kind is unknown too.
    auto record = record_at(**run, args::At(args, 2));
    if (!record) return std::unexpected(record.error());
    App& app = *(*run)->app;
    std::string kind = Text(args, 1);
    Result<void> sent;
    if (kind == "passwordReset") {
      sent = SendRecordPasswordReset(app, *record);
    } else if (kind == "verification") {
      sent = SendRecordVerification(app, *record);
    } else if (kind == "changeEmail") {
      sent = SendRecordChangeEmail(app, *record, Text(args, 3));
    } else if (kind == "otp") {
      // Extra texts start at the fourth argument: this kind takes two, changeEmail and authAlert
      // take one, and the others none.
      sent = SendRecordOTP(app, *record, Text(args, 3), Text(args, 4));
    } else if (kind == "authAlert") {
      sent = SendRecordAuthAlert(app, *record, Text(args, 3));
    } else {
      // Returns before the common check of `sent` below, which would otherwise look at a result
      // that no send has set.
      return std::unexpected(Thrown("unknown record mail " + kind));
    }
    if (!sent) return std::unexpected(self->Throw(sent.error()));
    return nullptr;
  });
}

}  // namespace orvell::jsvm
