#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "mail/message.h"

namespace orvell::mail {

// The top-level headers of an SMTP message, in order, values cleaned of
// control characters: From, MIME-Version, Date (`now`), Subject, To, Cc,
// then the extra headers (an extra header replaces a standard one of the
// same name; "Bcc" is never written), and a generated Message-ID unless an
// extra header sets one or the sender address has no single "@".
std::vector<std::pair<std::string, std::string>> MessageHeaders(const Message& message,
                                                                std::chrono::system_clock::time_point now);

// `time` in the RFC 1123 form with a numeric zone, in local time.
std::string MailDate(std::chrono::system_clock::time_point time);

}  // namespace orvell::mail
