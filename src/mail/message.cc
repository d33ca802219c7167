/*
 * Checks a mail's addresses and header names and turns its values into text fit for header lines.
 * Address::String picks the simplest form a display name allows and falls back to EncodeHeaderWord
 * for names outside printable ASCII. EncodeHeaderWord in turn runs CleanHeaderValue first, so
 * control characters never reach its output. CheckMessage rejects a bad message as a whole, while
 * the cleaning functions drop or replace characters without reporting it.
 */
#include "mail/message.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/text_quote.h"

namespace orvell::mail {
namespace {

// Takes an unsigned byte, so that UTF-8 bytes from 0x80 up do not count as negative and thus as
// controls.
bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

bool HasControl(std::string_view value) {
  return std::any_of(value.begin(), value.end(), [](unsigned char c) { return IsControl(c); });
}

bool IsPrintableAscii(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](unsigned char c) { return c >= 0x20 && c < 0x7f; });
}

// The characters a display name may hold without quotes (RFC 5322 atext and
// spaces between words).
bool IsAtomText(std::string_view value) {
  // The dot is not in this set, so a name such as "J. Doe" is written in quotes.
  static constexpr std::string_view kSpecials = "!#$%&'*+-/=?^_`{|}~ ";
  return !value.empty() && value.front() != ' ' && value.back() != ' ' &&
         std::all_of(value.begin(), value.end(), [](unsigned char c) {
           return std::isalnum(c) != 0 || kSpecials.find(static_cast<char>(c)) != std::string_view::npos;
         });
}

bool IsHeaderToken(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return c > 0x20 && c < 0x7f && c != ':';
  });
}

// One encoded word holds at most this many bytes of input, so that its line
// stays under the 75 characters RFC 2047 allows.
constexpr size_t kWordInput = 20;

}  // namespace

// Characters are removed, not replaced, except for the tab: "A\r\nB" becomes "AB".
std::string CleanHeaderValue(std::string_view value) {
  std::string clean;
  clean.reserve(value.size());
  for (unsigned char c : value) {
    if (c == '\t') {
      clean.push_back(' ');
    } else if (!IsControl(c)) {
      clean.push_back(static_cast<char>(c));
    }
  }
  return clean;
}

// "Café" becomes "=?UTF-8?q?Caf=C3=A9?=", each byte outside the plain set being written as "=" and
// two hex digits.
std::string EncodeHeaderWord(std::string_view value) {
  std::string clean = CleanHeaderValue(value);
  // Plain text that holds "=?" is encoded too, as a mail reader could otherwise take it for an
  // encoded word.
  if (IsPrintableAscii(clean) && clean.find("=?") == std::string::npos) return clean;
  std::string out;
  std::string word;
  size_t input = 0;
  auto flush = [&] {
    if (word.empty()) return;
    // Readers drop the blank between two adjacent encoded words, so it adds nothing to the text.
    // Real blanks travel inside the words as "_".
    if (!out.empty()) out += ' ';
    out += "=?UTF-8?q?" + word + "?=";
    word.clear();
    input = 0;
  };
  for (size_t i = 0; i < clean.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(clean[i]);
    // Never split a UTF-8 sequence between two words.
    bool continuation = (c & 0xC0) == 0x80;
    if (!continuation && input >= kWordInput) flush();
    if (c == ' ') {
      word += '_';
    } else if (std::isalnum(c) != 0 || c == '!' || c == '*' || c == '+' || c == '-' || c == '/') {
      word += static_cast<char>(c);
    } else {
      word += fmt::format("={:02X}", c);
    }
    ++input;
  }
  flush();
  return out;
}

std::string Address::String() const {
  std::string bare = "<" + address + ">";
  if (name.empty()) return address;
  if (IsAtomText(name)) return name + " " + bare;
  if (IsPrintableAscii(name)) {
    std::string quoted = "\"";
    for (char c : name) {
      // Inside quotes a quote or backslash needs a backslash before it, or it would end the quoted
      // name early or alter the next character.
      if (c == '"' || c == '\\') quoted += '\\';
      quoted += c;
    }
    return quoted + "\" " + bare;
  }
  return EncodeHeaderWord(name) + " " + bare;
}

// Stops at the first failure: the sender, then To, Cc and Bcc, then the header names. Header
// values are not checked here; MessageHeaders cleans them as it writes them.
Result<void> CheckMessage(const Message& message) {
  auto check = [](const Address& address, std::string_view role) -> Result<void> {
    if (HasControl(address.name)) return Fail(fmt::format("invalid {} name: it holds a line break or control character", role));
    if (address.address.empty()) return Fail(fmt::format("missing {} address", role));
    // These characters would close the angle brackets early or split one entry of a
    // comma-separated address list into two.
    if (HasControl(address.address) || address.address.find_first_of("<> ,") != std::string::npos) {
      return Fail(fmt::format("invalid {} address {}", role, Quote(address.address)));
    }
    return {};
  };
  if (auto checked = check(message.from, "sender"); !checked) return checked;
  for (const auto* list : {&message.to, &message.cc, &message.bcc}) {
    for (const auto& address : *list) {
      if (auto checked = check(address, "recipient"); !checked) return checked;
    }
  }
  if (message.to.empty() && message.cc.empty() && message.bcc.empty()) return Fail("missing recipients");
  for (const auto& [name, value] : message.headers) {
    if (!IsHeaderToken(name)) return Fail("invalid header name " + Quote(name));
  }
  return {};
}

// Gives bare addresses without display names and keeps duplicates.
std::vector<std::string> Recipients(const Message& message) {
  std::vector<std::string> all;
  for (const auto* list : {&message.to, &message.cc, &message.bcc}) {
    for (const auto& address : *list) all.push_back(address.address);
  }
  return all;
}

}  // namespace orvell::mail
