/*
 * Guesses a content type from leading bytes and, separately, rewrites a media type string in one
 * canonical form. SniffContentType cuts the data to kSniffLength and runs its tests in a fixed
 * order: HTML tags, the signature table, MP4, then WebM. The first match decides, and what is left
 * is told apart as binary or text by its control bytes. FormatMediaType splits its input at
 * semicolons, checks the pieces, then sorts the parameters and writes them back. The two paths
 * share no state, only the whitespace test.
 */
#include "filesystem/mime_sniff.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <vector>

namespace orvell::filesystem {
namespace {

// Vertical tab (0x0B) does not count here, unlike in std::isspace; LooksBinary takes it as a sign
// of binary data.
bool IsWhitespace(unsigned char c) { return c == '\t' || c == '\n' || c == '\x0c' || c == '\r' || c == ' '; }

bool IsTagTerminator(unsigned char c) { return c == ' ' || c == '>'; }

// A byte signature with an optional mask (bytes compared after AND-ing).
struct MaskedSignature {
  // Must be as long as the pattern, since MatchesMasked walks both with one index. Where a mask
  // byte is 0x00 the pattern byte must be 0x00 too, or the entry can never match.
  std::string_view mask;
  std::string_view pattern;
  std::string_view type;
  bool skip_whitespace = false;
};

// Kept in upper case because MatchesHtml upper-cases the data but not the tag.
constexpr std::string_view kHtmlTags[] = {"<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1",
                                          "<DIV",           "<FONT", "<TABLE", "<A",     "<STYLE",  "<TITLE",
                                          "<B",             "<BODY", "<BR",    "<P",     "<!--"};

using namespace std::string_view_literals;

// The sv suffix keeps embedded zero bytes, at which a plain C string would end. "A" is spelled
// \x41 where it follows \x00, because a plain letter would be read as one more hex digit. The zero
// mask bytes skip the four bytes between "RIFF" or "FORM" and the format name, which differ from
// file to file.
const MaskedSignature kSignatures[] = {
    {"\xFF\xFF\xFF\xFF\xFF"sv, "<?xml"sv, "text/xml; charset=utf-8"sv, true},
    {"\xFF\xFF\xFF\xFF\xFF"sv, "%PDF-"sv, "application/pdf"sv},
    {"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "%!PS-Adobe-"sv, "application/postscript"sv},
    {"\xFF\xFF"sv, "\xFE\xFF"sv, "text/plain; charset=utf-16be"sv},
    {"\xFF\xFF"sv, "\xFF\xFE"sv, "text/plain; charset=utf-16le"sv},
    {"\xFF\xFF\xFF"sv, "\xEF\xBB\xBF"sv, "text/plain; charset=utf-8"sv},
    {"\xFF\xFF\xFF\xFF"sv, "\x00\x00\x01\x00"sv, "image/x-icon"sv},
    {"\xFF\xFF\xFF\xFF"sv, "\x00\x00\x02\x00"sv, "image/x-icon"sv},
    {"\xFF\xFF"sv, "BM"sv, "image/bmp"sv},
    {"\xFF\xFF\xFF\xFF\xFF\xFF"sv, "GIF87a"sv, "image/gif"sv},
    {"\xFF\xFF\xFF\xFF\xFF\xFF"sv, "GIF89a"sv, "image/gif"sv},
    {"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv, "RIFF\x00\x00\x00\x00WEBPVP"sv, "image/webp"sv},
    {"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "\x89PNG\x0D\x0A\x1A\x0A"sv, "image/png"sv},
    {"\xFF\xFF\xFF"sv, "\xFF\xD8\xFF"sv, "image/jpeg"sv},
    {"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "FORM\x00\x00\x00\x00\x41IFF"sv, "audio/aiff"sv},
    {"\xFF\xFF\xFF"sv, "ID3"sv, "audio/mpeg"sv},
    {"\xFF\xFF\xFF\xFF\xFF"sv, "OggS\x00"sv, "application/ogg"sv},
    {"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "MThd\x00\x00\x00\x06"sv, "audio/midi"sv},
    {"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "RIFF\x00\x00\x00\x00\x41VI "sv, "video/avi"sv},
    {"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "RIFF\x00\x00\x00\x00WAVE"sv, "audio/wave"sv},
    {"\xFF\xFF\xFF\xFF"sv, "\x00\x01\x00\x00"sv, "font/ttf"sv},
    {"\xFF\xFF\xFF\xFF"sv, "OTTO"sv, "font/otf"sv},
    {"\xFF\xFF\xFF\xFF"sv, "ttcf"sv, "font/collection"sv},
    {"\xFF\xFF\xFF\xFF"sv, "wOFF"sv, "font/woff"sv},
    {"\xFF\xFF\xFF\xFF"sv, "wOF2"sv, "font/woff2"sv},
    {"\xFF\xFF\xFF"sv, "\x1F\x8B\x08"sv, "application/x-gzip"sv},
    {"\xFF\xFF\xFF\xFF"sv, "PK\x03\x04"sv, "application/zip"sv},
    {"\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "Rar!\x1A\x07\x00"sv, "application/x-rar-compressed"sv},
    {"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"sv, "Rar!\x1A\x07\x01\x00"sv, "application/x-rar-compressed"sv},
    {"\xFF\xFF\xFF\xFF"sv, "\x00\x61\x73\x6D"sv, "application/wasm"sv},
};

std::string_view SkipWhitespace(std::string_view data) {
  std::size_t i = 0;
  while (i < data.size() && IsWhitespace(static_cast<unsigned char>(data[i]))) ++i;
  return data.substr(i);
}

bool MatchesMasked(std::string_view data, const MaskedSignature& signature) {
  if (signature.skip_whitespace) data = SkipWhitespace(data);
  if (data.size() < signature.pattern.size()) return false;
  for (std::size_t i = 0; i < signature.pattern.size(); ++i) {
    // Both sides are promoted from char to int in the same way, so bytes above 0x7F compare
    // correctly whether char is signed or not.
    if ((data[i] & signature.mask[i]) != signature.pattern[i]) return false;
  }
  return true;
}

bool MatchesHtml(std::string_view data, std::string_view tag) {
  data = SkipWhitespace(data);
  // The extra byte is for the terminator, so a tag that ends exactly where the data ends does not
  // match. The terminator also keeps short tags apart from longer ones: "<body>" fails against
  // "<B" because "o" follows, and matches "<BODY".
  if (data.size() < tag.size() + 1) return false;
  for (std::size_t i = 0; i < tag.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(data[i]);
    if (std::toupper(c) != static_cast<unsigned char>(tag[i])) return false;
  }
  return IsTagTerminator(static_cast<unsigned char>(data[tag.size()]));
}

uint32_t BigEndian32(std::string_view data) {
  // The caller must supply at least four bytes. Going through uint8_t stops a byte above 0x7F from
  // spreading its sign into the higher bits; 00 00 00 18 gives 24.
  return (uint32_t(uint8_t(data[0])) << 24) | (uint32_t(uint8_t(data[1])) << 16) | (uint32_t(uint8_t(data[2])) << 8) |
         uint32_t(uint8_t(data[3]));
}

// An ISO base media file whose brands include an "mp4" one.
bool MatchesMp4(std::string_view data) {
  if (data.size() < 12) return false;
  uint32_t box_size = BigEndian32(data);
  // The whole box must lie within the sniffed bytes, which also keeps the offsets below in range.
  if (box_size % 4 != 0 || data.size() < box_size || data.substr(4, 4) != "ftyp") return false;
  // A box size of 24 tests the brands at 8, 16 and 20; a size of 8 or less makes no pass and so
  // gives no match.
  for (uint32_t offset = 8; offset + 3 <= box_size; offset += 4) {
    if (offset == 12) continue;  // the minor version, not a brand
    if (data.substr(offset, 3) == "mp4") return true;
  }
  return false;
}

// An EBML header naming the "webm" document type.
bool MatchesWebm(std::string_view data) {
  if (data.size() < 4 || data.substr(0, 4) != "\x1A\x45\xDF\xA3"sv) return false;
  // The name is searched for in the 64 bytes after the magic number rather than by parsing the
  // header's elements; substr shortens the window when fewer bytes are left.
  return data.substr(4, 64).find("webm") != std::string_view::npos;
}

bool LooksBinary(std::string_view data) {
  return std::any_of(data.begin(), data.end(), [](char ch) {
    unsigned char c = static_cast<unsigned char>(ch);
    // Tab, line feed, form feed, carriage return and escape pass as text, as do all bytes from
    // 0x80 up, so UTF-8 text is not taken for binary. Empty data counts as text.
    return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
  });
}

bool IsTokenChar(unsigned char c) {
  if (c <= 32 || c >= 127) return false;
  return std::string_view("()<>@,;:\\\"/[]?=").find(static_cast<char>(c)) == std::string_view::npos;
}

std::string_view TrimSpaces(std::string_view text) {
  while (!text.empty() && IsWhitespace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && IsWhitespace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool IsToken(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return IsTokenChar(c); });
}

}  // namespace

std::string SniffContentType(std::string_view data) {
  data = data.substr(0, kSniffLength);
  for (std::string_view tag : kHtmlTags) {
    if (MatchesHtml(data, tag)) return "text/html; charset=utf-8";
  }
  for (const auto& signature : kSignatures) {
    if (MatchesMasked(data, signature)) return std::string(signature.type);
  }
  if (MatchesMp4(data)) return "video/mp4";
  if (MatchesWebm(data)) return "video/webm";
  return LooksBinary(data) ? "application/octet-stream" : "text/plain; charset=utf-8";
}

Result<std::string> FormatMediaType(std::string_view value) {
  std::size_t semicolon = value.find(';');
  std::string_view full_type = TrimSpaces(value.substr(0, semicolon));
  std::size_t slash = full_type.find('/');
  if (full_type.empty()) return Fail("mime: no media type");
  if (slash == std::string_view::npos) return Fail("mime: expected slash after first token");
  std::string_view main_type = full_type.substr(0, slash);
  std::string_view sub_type = full_type.substr(slash + 1);
  if (!IsToken(main_type)) return Fail("mime: expected token after slash");
  // A second slash ends up in the subtype and fails here, as in "a/b/c", because "/" is not a
  // token character.
  if (!IsToken(sub_type)) return Fail("mime: unexpected content after media subtype");
  std::string out = Lower(main_type) + "/" + Lower(sub_type);

  std::vector<std::pair<std::string, std::string>> params;
  std::string_view rest = semicolon == std::string_view::npos ? std::string_view() : value.substr(semicolon + 1);
  while (!TrimSpaces(rest).empty()) {
    std::size_t next = rest.find(';');
    std::string_view part = TrimSpaces(rest.substr(0, next));
    rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
    // Empty sections are skipped, so a trailing semicolon as in "text/html;" is accepted.
    if (part.empty()) continue;
    std::size_t equals = part.find('=');
    if (equals == std::string_view::npos) return Fail("mime: invalid media parameter");
    std::string_view key = TrimSpaces(part.substr(0, equals));
    std::string_view raw = TrimSpaces(part.substr(equals + 1));
    if (!IsToken(key)) return Fail("mime: invalid media parameter");
    std::string parsed;
    // The size check keeps a lone quote from serving as both the opening and the closing one.
    if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
      raw = raw.substr(1, raw.size() - 2);
      for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 1 < raw.size()) ++i;
        parsed += raw[i];
      }
    } else if (IsToken(raw)) {
      parsed = std::string(raw);
    } else {
      return Fail("mime: invalid media parameter");
    }
    std::string lower_key = Lower(key);
    for (const auto& param : params) {
      // Names are compared in lower case, so "A=1; a=1" is refused even though the values agree.
      if (param.first == lower_key) return Fail("mime: duplicate parameter name");
    }
    params.emplace_back(std::move(lower_key), std::move(parsed));
  }
  // Sorting by name makes the result independent of the order in which the parameters were given.
  std::sort(params.begin(), params.end());
  for (const auto& [key, param_value] : params) {
    out += "; " + key + "=";
    // An empty value is not a token, so it is written as a pair of quotes; quotes and backslashes
    // get back the escapes removed during parsing.
    if (IsToken(param_value)) {
      out += param_value;
    } else {
      out += '"';
      for (char c : param_value) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
      }
      out += '"';
    }
  }
  return out;
}

}  // namespace orvell::filesystem
