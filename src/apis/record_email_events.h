#pragma once

#include <string>
#include <vector>

#include "apis/request_event.h"
#include "hook/event.h"
#include "records/record.h"

namespace orvell {

// The hook events of the verification, password reset and e-mail change
// routes: the request, the auth collection and the record the route works
// on (and, for e-mail changes, the new address).
struct RecordEmailRequestEvent : Event {
  RequestEvent* request = nullptr;
  CollectionPtr collection;
  RecordPtr record;
};

struct RecordRequestVerificationRequestEvent : RecordEmailRequestEvent {};
struct RecordConfirmVerificationRequestEvent : RecordEmailRequestEvent {};
struct RecordRequestPasswordResetRequestEvent : RecordEmailRequestEvent {};
struct RecordConfirmPasswordResetRequestEvent : RecordEmailRequestEvent {};
struct RecordRequestEmailChangeRequestEvent : RecordEmailRequestEvent {
  std::string new_email;
};
struct RecordConfirmEmailChangeRequestEvent : RecordEmailRequestEvent {
  std::string new_email;
};

// Tagged by the collection's id, then its name.
std::vector<std::string> EventTags(const RecordEmailRequestEvent& event);

}  // namespace orvell
