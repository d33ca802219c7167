/*
 * Ties values and errors that cross between native code and script to the run in progress. Throw
 * stores a native error in the current RunContext and marks the exception with the error's index
 * and the run's token. Normalize reads both marks to give the same Error back when the exception
 * leaves the script. RunFor applies the same token comparison to values that script passes in.
 */
#include "jsvm/script_vm.h"
#include "jsvm/native_args.h"

#include "router/api_error.h"

namespace orvell::jsvm {

namespace json = boost::json;

int64_t RunContext::AddRecord(Record* record) {
  records.push_back(record);
  return static_cast<int64_t>(records.size() - 1);
}

ScriptResult<RunContext*> ScriptVm::RunFor(const json::value& token) {
  // Between runs, or with a token that is not a number, the caller gets the same error as for a
  // stale token.
  if (current_ && token.is_number() && static_cast<uint64_t>(args::IntegerOf(token)) == current_->token) return current_;
  return std::unexpected(ScriptException{
      "this value belongs to a handler run that has ended; keep data, not events, records or apps, across runs", {}});
}

ScriptException ScriptVm::Throw(const Error& error) {
  ScriptException thrown{error.message(), {}};
  if (current_) {
    current_->errors.push_back(error);
    thrown.members["__nativeError"] = static_cast<int64_t>(current_->errors.size() - 1);
    thrown.members["__token"] = current_->token;
  }
  if (router::CarriesApiError(error)) {
    router::ApiError api = router::ToApiError(error);
    thrown.message = api.message();
    thrown.members["status"] = api.status();
    thrown.members["data"] = api.data();
  }
  return thrown;
}

namespace {

router::ApiError ScriptApiError(const std::string& kind, int status, const std::string& message,
                                const json::value& data) {
  if (kind == "notFound") return router::NewNotFoundError(message, data);
  if (kind == "badRequest") return router::NewBadRequestError(message, data);
  if (kind == "forbidden") return router::NewForbiddenError(message, data);
  if (kind == "unauthorized") return router::NewUnauthorizedError(message, data);
  if (kind == "tooManyRequests") return router::NewTooManyRequestsError(message, data);
  if (kind == "internal") return router::NewInternalServerError(message, data);
  return router::NewApiError(status, message, data);
}

}  // namespace

Error ScriptVm::Normalize(const ScriptException& exception) {
  const auto& members = exception.members;
  const auto* index = members.if_contains("__nativeError");
  const auto* token = members.if_contains("__token");
  // Each run numbers its errors from 0, so the index alone is ambiguous: index 0 kept from an
  // ended run would pick an unrelated error here.
  if (current_ && index && token && index->is_number() && token->is_number() &&
      static_cast<uint64_t>(args::IntegerOf(*token)) == current_->token) {
    auto i = args::IntegerOf(*index);
    if (i >= 0 && static_cast<size_t>(i) < current_->errors.size()) return current_->errors[i];
  }
  if (const auto* kind = members.if_contains("__apiError"); kind && kind->is_string()) {
    int status = 400;
    if (const auto* s = members.if_contains("status"); s && s->is_number()) status = static_cast<int>(args::IntegerOf(*s));
    // A status such as 0 or 700 becomes 400. The status matters only for a kind ScriptApiError
    // does not list, since the listed kinds select a constructor that takes none.
    if (status < 100 || status > 599) status = 400;
    json::value data = nullptr;
    if (const auto* d = members.if_contains("data")) data = *d;
    return router::AsError(ScriptApiError(std::string(kind->as_string()), status, exception.message, data));
  }
  return Error(exception.message);
}

}  // namespace orvell::jsvm
