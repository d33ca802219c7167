#pragma once

#include <random>
#include <string>

namespace orvell {

// `length` characters drawn from [A-Za-z0-9] with `engine` (not for secrets).
template <class Engine>
std::string RandomAlphanumeric(Engine& engine, size_t length) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::uniform_int_distribution<size_t> pick(0, sizeof(kAlphabet) - 2);
  std::string text(length, ' ');
  for (auto& c : text) c = kAlphabet[pick(engine)];
  return text;
}

}  // namespace orvell
