/*
 * Runs the sub-requests of a batch as record creates, updates and deletes in one transaction, so
 * that they are committed together or not at all. ProcessBatch opens the transaction and starts a
 * second thread, which calls Processor::Step for request 0 while the request thread waits for the
 * end, the deadline or the client's departure. Step hands RunOne a finalizer that runs the next
 * Step, so the calls nest instead of looping. RunOne finds the action, builds an in-memory request
 * and response, and calls the record handler. Results and errors are read after the join.
 */
#include "apis/batch_processor.h"

#include <re2/re2.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include <boost/json/parse.hpp>
#include <boost/url/encode.hpp>
#include <boost/url/rfc/pchars.hpp>

#include "core/app.h"
#include "db/persistence.h"
#include "httpserver/headers.h"
#include "picker/pick.h"
#include "records/record_rules.h"
#include "security/crypto.h"
#include "tools/stack_thread.h"
#include "types/cast.h"

namespace orvell {

// The upsert pattern alone names its query group, because RunOne rebuilds that url and must append
// the query again; the other urls are passed on whole. For example "PATCH
// /api/collections/posts/records/abc?expand=x" gives kUpdate with collection "posts", id "abc" and
// an empty query.
BatchActions::BatchActions() {
  const std::pair<Kind, const char*> table[] = {
      {Kind::kUpsert, R"(^PUT /api/collections/(?P<collection>[^\/\?]+)/records(?P<query>\?.*)?$)"},
      {Kind::kCreate, R"(^POST /api/collections/(?P<collection>[^\/\?]+)/records(\?.*)?$)"},
      {Kind::kUpdate, R"(^PATCH /api/collections/(?P<collection>[^\/\?]+)/records/(?P<id>[^\/\?]+)(\?.*)?$)"},
      {Kind::kDelete, R"(^DELETE /api/collections/(?P<collection>[^\/\?]+)/records/(?P<id>[^\/\?]+)(\?.*)?$)"},
  };
  for (const auto& [kind, pattern] : table) entries_.push_back({kind, std::make_unique<re2::RE2>(pattern)});
}

// Defined here, where RE2 is a complete type: the header merely declares it, and destroying the
// unique_ptr entries needs the full definition.
BatchActions::~BatchActions() = default;

std::optional<BatchActions::Match> BatchActions::Find(std::string_view text) const {
  for (const auto& entry : entries_) {
    const re2::RE2& pattern = *entry.pattern;
    int count = pattern.NumberOfCapturingGroups() + 1;
    std::vector<re2::StringPiece> groups(static_cast<size_t>(count));
    if (!pattern.Match(text, 0, text.size(), re2::RE2::ANCHOR_BOTH, groups.data(), count)) continue;
    Match match{entry.kind, {}, {}, {}};
    for (const auto& [name, index] : pattern.NamedCapturingGroups()) {
      std::string value(groups[static_cast<size_t>(index)]);  // a group that took no part gives ""
      if (name == "collection") match.collection = std::move(value);
      else if (name == "id") match.id = std::move(value);
      else if (name == "query") match.query = std::move(value);
    }
    return match;
  }
  return std::nullopt;
}

namespace {

// The response of a sub-request, kept in memory.
class BatchRecorder final : public http::ResponseWriter {
 public:
  http::Headers& header() override { return headers_; }
  void WriteHeader(int code) override {
    // Status 0 means that nothing was sent yet. The first code wins, and a Write or Flush without
    // one settles on 200.
    if (status_ == 0) status_ = code;
  }
  Result<void> Write(std::string_view data) override {
    if (status_ == 0) status_ = 200;
    body_.append(data);
    return {};
  }
  Result<void> Flush() override {
    if (status_ == 0) status_ = 200;
    return {};
  }
  bool Written() const override { return status_ != 0; }
  int Status() const override { return status_; }
  std::shared_ptr<http::ResponseWriter> KeepOpen() override { return nullptr; }
  void Close() override {}
  bool Done() const override { return false; }
  void OnClose(std::function<void()>) override {}

  const std::string& body() const { return body_; }

 private:
  http::Headers headers_;
  int status_ = 0;
  std::string body_;
};

// "x-my-header" -> "X-My-Header".
std::string CanonicalHeaderName(std::string_view name) {
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    else if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    upper = c == '-';
  }
  return out;
}

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The stack of the processing thread: the sub-requests run one inside the
// next (each in the request hook chain of the one before), so each needs
// room for a record handler, its hook chain and a sub-request event.
constexpr size_t kBaseStackBytes = 8u << 20;
constexpr size_t kStackBytesPerRequest = 256u << 10;

class Processor {
 public:
  Processor(RecordServices& services, const BatchActions& actions, RequestEvent& base,
            std::vector<InternalRequest>& requests, Context context)
      : services_(services), actions_(actions), base_(base), requests_(requests), context_(std::move(context)) {
    // Sized up front because the nested steps finish from the inside out: with three sub-requests,
    // slot 2 is filled first and slot 0 last.
    results.resize(requests.size());
    // A sub-request cannot claim another identity, client address, host or
    // framing than the batch request itself.
    blocked_headers_ = {"Authorization", "Host", "Content-Length", "Content-Type"};
    for (const auto& name : base.app->Settings().Snapshot()->trusted_proxy.headers) blocked_headers_.push_back(name);
  }

  // Runs the sub-request at `k`; the ones after it run from its finalizer.
  Result<void> Step(App& app, size_t k) {
    // Running past the last request ends the nesting with success. A stopped run also returns
    // success here, which cannot lead to a commit because ProcessBatch fails the transaction
    // itself once it has set `stop`.
    if (stop.load() || context_.IsCancelled() || k >= requests_.size()) return {};
    RecordFinalizer finalizer = [this, &app, k](const RecordPtr&) -> Result<void> { return Step(app, k + 1); };
    auto result = RunOne(app, k, finalizer);
    if (!result) {
      // The innermost failure comes first; the earlier sub-requests only
      // pass it back.
      if (!failed_index) failed_index = k;
      return Fail(result.error());
    }
    results[k] = std::move(*result);
    return {};
  }

  std::vector<BatchResult> results;
  // Stays at the innermost failure: if request 2 fails, steps 1 and 0 receive its error through
  // their handlers and find the index already set. A handler that fails after its finalizer
  // succeeded sets its own index.
  std::optional<size_t> failed_index;
  // Written by the request thread while the processing thread reads it, hence atomic.
  std::atomic<bool> stop{false};

 private:
  bool Blocked(std::string_view name) const {
    return std::any_of(blocked_headers_.begin(), blocked_headers_.end(),
                       [&](const std::string& blocked) { return http::HeaderNameEquals(name, blocked); });
  }

  std::expected<BatchResult, Error> RunOne(App& app, size_t k, const RecordFinalizer& finalizer) {
    const InternalRequest& request = requests_[k];
    std::string method = Upper(request.method);
    auto match = actions_.Find(method + " " + request.url);
    if (!match) return Fail("unknown batch request action");
    std::string url = request.url;
    BatchActions::Kind kind = match->kind;
    if (kind == BatchActions::Kind::kUpsert) {
      std::string id;
      // An id that is missing, null or empty as text leads to a create. The lookup uses the
      // transactional `app`, so it sees what this batch has written but not yet committed.
      if (const auto* value = request.body.if_contains("id"); value != nullptr && !value->is_null()) id = ToText(*value);
      bool exists = false;
      if (!id.empty()) {
        if (auto collection = app.FindCachedCollectionByNameOrId(match->collection)) {
          auto found = RunRecordByIdQuery(app, *collection, id);
          exists = found && !found->empty();
        }
      }
      std::string base_url = "/api/collections/" + match->collection + "/records";
      if (exists) {
        kind = BatchActions::Kind::kUpdate;
        method = "PATCH";
        // The id is percent-encoded to stay one path segment: "a/b" becomes "a%2Fb", while the
        // path value below keeps the plain text. With query "?fields=id" an existing record "abc"
        // in "posts" gives /api/collections/posts/records/abc?fields=id.
        url = base_url + "/" + boost::urls::encode(id, boost::urls::pchars) + match->query;
        match->id = id;
      } else {
        kind = BatchActions::Kind::kCreate;
        method = "POST";
        url = base_url + match->query;
      }
    }

    const http::Request& batch = base_.request();
    http::Request sub;
    sub.method = method;
    sub.target = url;
    sub.version = batch.version;
    sub.headers = batch.headers;
    sub.remote_ip = batch.remote_ip;
    sub.remote_port = batch.remote_port;
    sub.local_address = batch.local_address;
    sub.tls = batch.tls;
    for (const auto& [name, value] : request.headers) {
      if (!Blocked(name)) sub.headers.Set(CanonicalHeaderName(name), value);
    }
    std::string boundary = security::RandomString(30);
    if (auto written = WriteMultipartBatchBody(request, boundary, *sub.body); !written) return Fail(written.error());
    sub.body->Rewind();
    // Measured after the body is written. The two headers must be set after the copy and the loop
    // above, since the copied values describe the body of the whole batch.
    sub.content_length = static_cast<int64_t>(sub.body->size());
    sub.headers.Set("Content-Length", std::to_string(sub.content_length));
    sub.headers.Set("Content-Type", "multipart/form-data; boundary=" + boundary);

    // The request, recorder and event live in this stack frame until the handler returns, and
    // through the finalizer that includes the sub-requests after it.
    BatchRecorder recorder;
    RequestEvent event(sub, recorder, app);
    // The sub-request acts as the identity already loaded for the batch; no token is read here.
    // SetAll comes before Set so that "infoContext" overrides the batch's own value.
    event.auth = base_.auth;
    event.SetAll(base_.GetAll());
    event.Set("infoContext", std::string("batch"));
    event.context = context_;
    // No router runs for a sub-request, so the path values a route would supply are set by hand; a
    // create has no id and gets the collection alone.
    router::PathValues values{{"collection", match->collection}};
    if (!match->id.empty()) values.emplace_back("id", match->id);
    event.SetPathValues(std::move(values));
    event.SetFieldPicker(picker::Pick);

    router::HandlerResult done;
    switch (kind) {
      case BatchActions::Kind::kCreate:
        done = CreateRecordInBatch(services_, event, finalizer);
        break;
      case BatchActions::Kind::kUpdate:
        done = UpdateRecordInBatch(services_, event, finalizer);
        break;
      // Deletes arrive here; an upsert has already become a create or an update above.
      default:
        done = DeleteRecordInBatch(services_, event, finalizer);
        break;
    }
    if (!done) return Fail(router::AsError(done.error()));

    BatchResult result;
    result.status = recorder.Status() == 0 ? 200 : recorder.Status();
    if (!recorder.body().empty()) {
      boost::system::error_code ec;
      result.body = boost::json::parse(recorder.body(), ec);
      // What a hook wrote that is no JSON travels as text.
      if (ec) result.body = boost::json::string(recorder.body());
    }
    return result;
  }

  RecordServices& services_;
  const BatchActions& actions_;
  RequestEvent& base_;
  std::vector<InternalRequest>& requests_;
  Context context_;
  std::vector<std::string> blocked_headers_;
};

// What the waiting request thread learns: the processing is done, or the
// client went away.
struct WaitState {
  // Guards both flags. The state is shared rather than local to ProcessBatch because the close
  // callback may still hold it after that call has returned.
  std::mutex mu;
  std::condition_variable wake;
  bool done = false;
  bool gone = false;
};

}  // namespace

std::expected<std::vector<BatchResult>, BatchFailure> ProcessBatch(RecordServices& services,
                                                                   const BatchActions& actions, RequestEvent& base,
                                                                   std::vector<InternalRequest>& requests,
                                                                   std::chrono::milliseconds timeout) {
  auto wait = std::make_shared<WaitState>();
  base.response().OnClose([wait] {
    std::lock_guard lock(wait->mu);
    wait->gone = true;
    wait->wake.notify_all();
  });
  // Every sub-request and the transaction itself end with this context.
  Context context = base.context.WithCancel().WithTimeout(timeout);
  const auto deadline = *context.deadline();
  Processor processor(services, actions, base, requests, context);
  Result<void> processed;
  std::optional<std::string> ended;

  auto committed = RunInTransaction(
      *base.app,
      [&](DbApp& tx_db) -> Result<void> {
        auto* tx = dynamic_cast<App*>(&tx_db);
        if (tx == nullptr) return Fail("the transactional copy of the application is not an application object");
        // Ten sub-requests get 8 MiB + 10 * 256 KiB = 10.5 MiB.
        size_t stack = kBaseStackBytes + requests.size() * kStackBytesPerRequest;
        auto thread = StackThread::Start(stack, [&, tx] {
          processed = processor.Step(*tx, 0);
          std::lock_guard lock(wait->mu);
          wait->done = true;
          wait->wake.notify_all();
        });
        if (!thread) return Fail(thread.error().Wrap("start batch processing"));
        {
          std::unique_lock lock(wait->mu);
          wait->wake.wait_until(lock, deadline, [&] { return wait->done || wait->gone; });
          // Finished processing wins: when it ended just as the deadline passed or the client
          // left, `ended` stays empty and the result stands.
          if (!wait->done) ended = wait->gone ? "batch request interrupted" : "batch transaction timeout";
        }
        if (ended) {
          // No further sub-request starts and the running one's database
          // work fails from now on; the rollback waits until it returned.
          processor.stop = true;
          context.Cancel();
        }
        (*thread)->Join();
        // Checked before `processed`, which may hold success when the steps stopped early.
        // Returning a failure makes the transaction roll back, and after the join the processing
        // thread no longer uses `tx`.
        if (ended) return Fail(*ended);
        return processed;
      },
      context);
  if (committed) return std::move(processor.results);

  BatchFailure failure;
  failure.cause = committed.error();
  // A position is reported for a sub-request's own failure. After a timeout, an interruption or a
  // failed commit the cause set above is kept, without a position.
  if (!ended && !processed && processor.failed_index) {
    failure.index = processor.failed_index;
    failure.response = router::ToApiError(processed.error());
    failure.cause = processed.error();
  }
  return std::unexpected(std::move(failure));
}

}  // namespace orvell
