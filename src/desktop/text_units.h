#pragma once

// User-perceived characters (extended grapheme clusters) and case mapping of
// UTF-8 text. Bytes that are not valid UTF-8 read as U+FFFD.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvell::desktop {

// The user-perceived characters of `text`, each as its UTF-16 code units.
std::vector<std::u16string> SplitCharacters(std::string_view text);

// The first `limit` user-perceived characters of `text`.
std::string TruncateCharacters(std::string_view text, std::size_t limit);

// `text` in lower case (locale-independent full case mapping).
std::string Lowercase(std::string_view text);

// The code points of UTF-16 text; unpaired surrogates read as U+FFFD.
std::u32string CodePoints(std::u16string_view units);

}  // namespace orvell::desktop
