#pragma once

#include <utility>

#include "core/app.h"
#include "router/api_error.h"

namespace orvell {

// Runs `respond` (a callable returning HandlerResult) now or, when
// `respond_after_tx` is set and `app` is inside a transaction, once that
// transaction has committed, so that a client is never told of a change that
// was rolled back. A deferred `respond` must own what it needs.
template <class Respond>
router::HandlerResult ExecAfterSuccessTx(bool respond_after_tx, App& app, Respond&& respond) {
  TxAppInfo* tx = app.TxInfo();
  if (!respond_after_tx || tx == nullptr) return respond();
  tx->OnComplete([respond = std::forward<Respond>(respond)](const Error* tx_error) mutable -> Result<void> {
    if (tx_error != nullptr) return {};
    if (auto done = respond(); !done) return Fail(router::AsError(done.error()));
    return {};
  });
  return {};
}

// The API error `error` is or wraps, else `fallback`.
inline router::ApiError FirstApiError(const Error& error, router::ApiError fallback) {
  return router::CarriesApiError(error) ? router::ToApiError(error) : std::move(fallback);
}

}  // namespace orvell
