#include "filter/random_names.h"

namespace orvell::filter {

// splitmix64: fast, and every seed gives a full-period sequence.
uint64_t NameGenerator::NextWord() {
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

std::string NameGenerator::Next(std::string_view prefix, size_t length) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string name(prefix);
  name.reserve(prefix.size() + length);
  uint64_t word = 0;
  int left = 0;
  for (size_t i = 0; i < length; ++i) {
    if (left == 0) {
      word = NextWord();
      left = 10;  // 10 draws of 6 bits each from one word
    }
    name += kAlphabet[(word & 63) % 62];
    word >>= 6;
    --left;
  }
  return name;
}

}  // namespace orvell::filter
