#pragma once

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <string>
#include <string_view>

#include "jsvm/engine.h"

// Reading the JSON arguments of a native call, and the byte form that
// crosses the seam: bytes travel as a text whose characters are the byte
// values 0-255 ("binary text"), which JSON carries without loss.
namespace orvell::jsvm::args {

inline const boost::json::value& At(const boost::json::array& args, size_t i) {
  static const boost::json::value kNull;
  return i < args.size() ? args[i] : kNull;
}

// A text argument; numbers and booleans in their text form, else "".
std::string Text(const boost::json::array& args, size_t i);

// An integer argument (a numeric text is parsed, a fraction truncated);
// `fallback` otherwise. Never throws, unlike json::value::to_number.
int64_t Integer(const boost::json::array& args, size_t i, int64_t fallback = 0);
int64_t IntegerOf(const boost::json::value& value, int64_t fallback = 0);

inline ScriptException Thrown(std::string message) { return ScriptException{std::move(message), {}}; }

// The bytes of a binary text (characters above 255 are refused).
bool FromBinaryText(std::string_view utf8, std::string& bytes);
// The binary text of `bytes`.
std::string ToBinaryText(std::string_view bytes);

// `bytes` as UTF-8 text, every invalid sequence replaced by U+FFFD.
std::string ValidUtf8(std::string_view bytes);

// Bytes given by script: a binary text marked {"__bin": text}, a list of
// byte numbers, or a text (its UTF-8 bytes).
bool BytesOf(const boost::json::value& value, std::string& bytes);

// The marked binary text of `bytes`, which script turns into a byte list.
boost::json::value BytesValue(std::string_view bytes);

}  // namespace orvell::jsvm::args
