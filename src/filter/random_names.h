#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace orvell::filter {

// Makes the generated parameter and alias names of one build: a prefix and
// pseudo-random letters and digits. Not for secrets; names only need to be
// distinct within one query.
class NameGenerator {
 public:
  explicit NameGenerator(uint64_t seed) : state_(seed) {}

  std::string Next(std::string_view prefix, size_t length = 8);
  // A seed for another generator whose names must differ from this one's.
  uint64_t Fork() { return NextWord(); }

 private:
  uint64_t NextWord();

  uint64_t state_;
};

}  // namespace orvell::filter
