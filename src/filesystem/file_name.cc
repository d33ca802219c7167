#include "filesystem/file_name.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <filesystem>

#include "filesystem/mime_sniff.h"
#include "filesystem/mime_types.h"
#include "security/crypto.h"

namespace orvell::filesystem {
namespace {

constexpr std::string_view kAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kMaxExtensionChars = 20;
constexpr std::size_t kMaxBaseBytes = 100;

bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

bool IsExtensionChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '*' || c == '-' || c == '+' ||
         c == '=' || c == '#';
}

bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

std::string_view TrimDots(std::string_view text) {
  while (!text.empty() && text.front() == '.') text.remove_prefix(1);
  while (!text.empty() && text.back() == '.') text.remove_suffix(1);
  return text;
}

// Runs of non-word characters split; inside each part an upper-case letter
// after a non-upper-case byte starts a new word; everything lower-cased.
std::string SnakeCase(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (!IsWordChar(text[i]) || text[i] == '_')) ++i;
    std::size_t start = i;
    while (i < text.size() && IsWordChar(text[i]) && text[i] != '_') ++i;
    if (start == i) continue;
    if (!out.empty()) out += '_';
    for (std::size_t j = start; j < i; ++j) {
      char c = text[j];
      bool upper = std::isupper(static_cast<unsigned char>(c));
      if (upper && j > start && !std::isupper(static_cast<unsigned char>(text[j - 1]))) out += '_';
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  return out;
}

}  // namespace

std::string_view Utf8Tail(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t start = text.size() - max_bytes;
  while (start < text.size() && IsContinuation(text[start])) ++start;
  return text.substr(start);
}

std::string_view Utf8Head(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t end = max_bytes;
  while (end > 0 && IsContinuation(text[end])) --end;
  return text.substr(0, end);
}

std::string NormalizeName(std::string_view original_name, std::string_view head) {
  std::string_view name = Utf8Tail(original_name, kMaxOriginalNameBytes);

  // From the second-to-last dot when there are two or more: "archive.tar.gz" -> ".tar.gz".
  std::size_t last = name.rfind('.');
  std::size_t dot = last;
  if (last != std::string_view::npos && last > 0) {
    std::size_t before = name.rfind('.', last - 1);
    if (before != std::string_view::npos) dot = before;
  }
  std::string_view raw_extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot);

  std::string filtered;
  for (char c : raw_extension) {
    if (IsExtensionChar(c)) filtered += c;
  }
  std::string extension = "." + std::string(TrimDots(filtered));
  if (extension == ".") extension = ExtensionForType(SniffContentType(head));
  if (extension.size() > kMaxExtensionChars) {
    extension = "." + std::string(TrimDots(std::string_view(extension).substr(extension.size() - kMaxExtensionChars)));
  }

  std::string base = SnakeCase(TrimDots(name.substr(0, dot == std::string_view::npos ? name.size() : dot)));
  if (base.size() < 3) base += security::RandomStringWithAlphabet(10, kAlphabet);
  if (base.size() > kMaxBaseBytes) base.resize(kMaxBaseBytes);
  return base + "_" + security::RandomStringWithAlphabet(10, kAlphabet) + extension;
}

Result<File> NewFileFromPath(const std::string& path, std::string_view original_name) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return Fail(Error::FromErrno(errno).Wrap("stat " + path));
  File file;
  file.reader = std::make_shared<PathReader>(path);
  file.original_name =
      original_name.empty() ? std::filesystem::path(path).filename().string() : std::string(original_name);
  file.size = info.st_size;
  std::string head;
  if (auto stream = file.reader->Open()) {
    head.resize(kSniffLength);
    auto count = (*stream)->Read(head.data(), head.size());
    head.resize(count ? *count : 0);
  }
  file.name = NormalizeName(file.original_name, head);
  return file;
}

Result<File> NewFileFromBytes(std::string bytes, std::string_view name) {
  if (bytes.empty()) return Fail("cannot create an empty file");
  File file;
  file.original_name = std::string(name);
  file.size = static_cast<int64_t>(bytes.size());
  file.name = NormalizeName(name, std::string_view(bytes).substr(0, kSniffLength));
  file.reader = std::make_shared<BytesReader>(std::move(bytes));
  return file;
}

}  // namespace orvell::filesystem
