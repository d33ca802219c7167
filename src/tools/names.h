#pragma once

#include <string>
#include <string_view>

namespace orvell {

// The first character (code point) upper-cased, the rest unchanged.
std::string UcFirst(std::string_view text);

// Trimmed, first character upper-cased and a final "." added unless the text
// ends with ".", "!" or "?"; an empty result stays empty. Client messages.
std::string Sentenize(std::string_view text);

// Only ASCII letters, digits and "_", ".", "*", "-", "@", "#" kept: a key made
// fit to be a column alias.
std::string Columnify(std::string_view text);

// Lower-case words joined by "_": splits at anything that is not an ASCII
// letter or digit, and before an upper-case letter that follows a
// non-upper-case one ("helloWorld" -> "hello_world", "HTTPServer" ->
// "httpserver", "Hello World!" -> "hello_world").
std::string Snakecase(std::string_view text);

}  // namespace orvell
