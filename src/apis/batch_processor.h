#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/json/value.hpp>

#include "apis/batch_request.h"
#include "apis/record_crud.h"
#include "apis/request_event.h"
#include "router/api_error.h"

namespace re2 {
class RE2;
}

namespace orvell {

// The table of batch actions: which record handler a sub-request's method
// and url lead to, with the collection, id and query the url names.
class BatchActions {
 public:
  enum class Kind { kUpsert, kCreate, kUpdate, kDelete };
  struct Match {
    Kind kind;
    std::string collection;
    std::string id;
    std::string query;  // with its leading "?", or empty
  };

  BatchActions();
  ~BatchActions();
  BatchActions(const BatchActions&) = delete;
  BatchActions& operator=(const BatchActions&) = delete;

  // `text` is the upper-cased method, one blank and the url.
  std::optional<Match> Find(std::string_view text) const;

 private:
  struct Entry {
    Kind kind;
    std::unique_ptr<re2::RE2> pattern;
  };
  std::vector<Entry> entries_;
};

// One sub-request's answer: its status and its JSON body (null when empty).
struct BatchResult {
  int status = 200;
  boost::json::value body;
};

// Why a batch failed: the failing sub-request's position and error, or,
// without a position, a timeout, an interruption or a failed commit.
struct BatchFailure {
  std::optional<size_t> index;
  router::ApiError response;
  Error cause;
};

// Runs the sub-requests of one batch in one transaction of `base`'s app,
// each through its record handler in the batch flavour, in order, and
// stops at the first failure. Each sub-request runs inside the request hook
// chain of the one before (through the handlers' finalizers), on a thread
// whose stack is sized for the number of sub-requests. Past `timeout`, or
// once the client has gone, the sub-requests' context is cancelled, no
// further sub-request starts, and the transaction is rolled back once the
// running one has returned.
std::expected<std::vector<BatchResult>, BatchFailure> ProcessBatch(RecordServices& services,
                                                                   const BatchActions& actions, RequestEvent& base,
                                                                   std::vector<InternalRequest>& requests,
                                                                   std::chrono::milliseconds timeout);

}  // namespace orvell
