#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace orvell {

// The end of the run of bytes from `from` that JSON text takes as they are:
// printable ASCII other than the quote, the backslash, <, > and &. The JSON
// writers copy such runs at once and escape only what follows.
//
// Sixteen bytes are tested at a time through the compiler's portable vector
// types (SSE2 on x86-64, NEON on Arm). As signed chars, bytes from 0x80 up
// are negative, so the one "below space" test also catches every byte of a
// multi-byte sequence. A short tail is padded with plain bytes and tested the
// same way.
inline size_t JsonPlainRunEnd(std::string_view text, size_t from) {
  using Bytes16 = signed char __attribute__((vector_size(16)));
  auto has_special = [](const char* data) {
    Bytes16 bytes;
    std::memcpy(&bytes, data, sizeof bytes);
    Bytes16 hits =
        (bytes < ' ') | (bytes == '"') | (bytes == '\\') | (bytes == '<') | (bytes == '>') | (bytes == '&');
    uint64_t halves[2];
    std::memcpy(halves, &hits, sizeof halves);
    return (halves[0] | halves[1]) != 0;
  };
  size_t run = from;
  while (run + 16 <= text.size() && !has_special(text.data() + run)) run += 16;
  if (run < text.size() && text.size() - run < 16) {
    char padded[16];
    std::memset(padded, 'a', sizeof padded);
    std::memcpy(padded, text.data() + run, text.size() - run);
    if (!has_special(padded)) return text.size();
  }
  auto plain = [](unsigned char c) {
    return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
  };
  while (run < text.size() && plain(static_cast<unsigned char>(text[run]))) ++run;
  return run;
}

}  // namespace orvell
