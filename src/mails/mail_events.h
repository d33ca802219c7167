#pragma once

#include <map>
#include <string>
#include <vector>

#include "mail/mailer_event.h"
#include "records/record.h"

namespace orvell {

// One record mail on its way: the mail event plus the auth record it is
// about and the mail's own values (the token, the new address, the OTP id
// and code, or the alert text) under their meta keys.
struct MailerRecordEvent : MailerEvent {
  RecordPtr record;
  std::map<std::string, std::string> meta;
};

// Tagged by the record's collection name, then its id.
std::vector<std::string> EventTags(const MailerRecordEvent& event);

}  // namespace orvell
