#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace orvell::mail {

// A mailbox: an optional display name and the address.
struct Address {
  std::string name;
  std::string address;

  // The standard form: the address alone without a name, else the name
  // (quoted, or encoded when it is not plain ASCII) and the address in angle
  // brackets.
  std::string String() const;
};

// One mail. Attachments map a file name to the file's bytes; inline ones are
// referenced from the HTML by their file name ("cid:" + name).
struct Message {
  Address from;
  std::vector<Address> to;
  std::vector<Address> bcc;
  std::vector<Address> cc;
  std::string subject;
  std::string html;
  std::string text;
  std::map<std::string, std::string> headers;
  std::map<std::string, std::string> attachments;
  std::map<std::string, std::string> inline_attachments;
};

// `value` without CR, LF and the other control characters (tab becomes a
// space), so that it cannot end its header line or start another one.
std::string CleanHeaderValue(std::string_view value);

// `value` as it is when it is printable ASCII, else as RFC 2047 Q-encoded
// UTF-8 words. Control characters are removed first.
std::string EncodeHeaderWord(std::string_view value);

// Fails when a name or an address of the message carries a line break or
// another control character, an address is empty, or an extra header name
// is not a plain header token. Such values could add headers of their own.
Result<void> CheckMessage(const Message& message);

// The message's To, Cc and Bcc addresses, in that order.
std::vector<std::string> Recipients(const Message& message);

}  // namespace orvell::mail
