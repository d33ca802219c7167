#include "apis/request_event.h"

#include "records/record_rules.h"

namespace orvell {

std::expected<resolver::RequestData, router::ApiError> RequestEvent::RequestData() {
  auto info = info_cache_.Get(*this);
  if (!info) return std::unexpected(info.error());
  return MakeRequestData(std::move(*info), auth);
}

}  // namespace orvell
