#include "apis/request_event.h"

#include "records/record_rules.h"

namespace orvell {

std::expected<std::shared_ptr<const resolver::RequestData>, router::ApiError> RequestEvent::RequestData() {
  std::lock_guard lock(data_mu_);
  router::RequestInfo info;
  if (data_) {
    std::string context = router::InfoContext(*this);
    if (data_auth_ == auth && data_->info.context == context) return data_;
    // The body was bound already (it can be read only once): the new data
    // starts from the earlier data's values.
    info = data_->info;
    info.context = std::move(context);
  } else {
    auto built = router::BuildRequestInfo(*this);
    if (!built) return std::unexpected(built.error());
    info = std::move(*built);
  }
  data_ = std::make_shared<const resolver::RequestData>(MakeRequestData(std::move(info), auth));
  data_auth_ = auth;
  return data_;
}

}  // namespace orvell
