#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace orvell::mail {

// The plain-text alternative of an HTML mail body: text with white space
// collapsed, a line break after every block element and "<br>", list items
// as "- " lines, links as "[text](href)" ("[LINK]" when they have no text),
// and no scripts, styles, forms, images or other embedded content.
Result<std::string> HtmlToText(std::string_view html);

}  // namespace orvell::mail
