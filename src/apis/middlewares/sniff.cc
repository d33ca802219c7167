/*
 * Guesses a content type from the first 512 bytes of a body. Markup is looked for after leading
 * white space, then fixed signatures at the very start, and what remains is split into binary and
 * plain text by its control bytes. Empty input ends up as plain text.
 */
#include "apis/middlewares/sniff.h"

#include <algorithm>
#include <cctype>

namespace orvell::middlewares {
namespace {

constexpr size_t kSniffLength = 512;

bool IsWhiteSpace(unsigned char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// An HTML tag opener such as "<HTML" followed by a space or ">", compared
// without regard to case.
bool StartsWithTag(std::string_view data, std::string_view tag) {
  if (data.size() < tag.size() + 1) return false;
  for (size_t i = 0; i < tag.size(); ++i) {
    // Only the data is uppercased, so the tags passed in must be uppercase already.
    if (std::toupper(static_cast<unsigned char>(data[i])) != tag[i]) return false;
  }
  // The delimiter keeps "<B" from matching "<BODY" or "<BR".
  char next = data[tag.size()];
  return next == ' ' || next == '>';
}

bool IsBinaryByte(unsigned char c) {
  // Tab, line feed, form feed, carriage return and escape count as text, as do bytes from 0x80 up,
  // so UTF-8 is not taken for binary.
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

}  // namespace

std::string SniffContentType(std::string_view data) {
  data = data.substr(0, std::min(data.size(), kSniffLength));
  std::string_view trimmed = data;
  while (!trimmed.empty() && IsWhiteSpace(static_cast<unsigned char>(trimmed.front()))) trimmed.remove_prefix(1);

  static constexpr std::string_view kHtmlTags[] = {
      "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE",
      "<A",             "<STYLE", "<TITLE", "<B",    "<BODY",   "<BR",  "<P",   "<!--"};
  for (auto tag : kHtmlTags) {
    if (StartsWithTag(trimmed, tag)) return "text/html; charset=utf-8";
  }
  if (trimmed.starts_with("<?xml")) return "text/xml; charset=utf-8";

  struct Signature {
    std::string_view prefix;
    const char* type;
  };
  static constexpr Signature kSignatures[] = {
      {"%PDF-", "application/pdf"},
      {"\x89PNG\r\n\x1A\n", "image/png"},
      {"GIF87a", "image/gif"},
      {"GIF89a", "image/gif"},
      {"\xFF\xD8\xFF", "image/jpeg"},
      {"\x1F\x8B\x08", "application/x-gzip"},
      {"PK\x03\x04", "application/zip"},
      {std::string_view("\x00\x00\x01\x00", 4), "image/x-icon"},
      {"BM", "image/bmp"},
  };
  // Must precede the binary test, because several signatures contain control bytes themselves.
  for (const auto& signature : kSignatures) {
    if (data.starts_with(signature.prefix)) return signature.type;
  }
  // Bytes 4 to 7 are skipped since they hold the RIFF chunk size, which varies by file.
  if (data.size() >= 14 && data.starts_with("RIFF") && data.substr(8, 6) == "WEBPVP") return "image/webp";

  if (std::any_of(data.begin(), data.end(), [](char c) { return IsBinaryByte(static_cast<unsigned char>(c)); })) {
    return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

}  // namespace orvell::middlewares
