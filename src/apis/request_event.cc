#include "apis/request_event.h"

#include "records/record_rules.h"

namespace orvell {

std::expected<std::shared_ptr<const resolver::RequestData>, router::ApiError> RequestEvent::RequestData() {
  std::lock_guard lock(data_mu_);
  if (data_ && data_auth_ == auth && data_->info.context == router::InfoContext(*this)) return data_;
  auto info = info_cache_.Get(*this);
  if (!info) return std::unexpected(info.error());
  data_ = std::make_shared<const resolver::RequestData>(MakeRequestData(std::move(*info), auth));
  data_auth_ = auth;
  return data_;
}

}  // namespace orvell
