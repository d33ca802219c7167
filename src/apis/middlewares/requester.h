#pragma once

#include "apis/request_event.h"

namespace orvell::middlewares {

// Who is asking, as far as the middlewares need to know.
struct Requester {
  bool authenticated = false;
  bool superuser = false;
};

inline Requester RequesterOf(const RequestEvent& event) {
  return Requester{event.auth != nullptr, event.HasSuperuserAuth()};
}

}  // namespace orvell::middlewares
