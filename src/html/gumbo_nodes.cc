/*
 * Resolves element names through Gumbo's tag table, falling back to source text for unknown tags.
 */
#include "html/gumbo_nodes.h"

#include <algorithm>
#include <cctype>

namespace orvell::html {

std::string TagName(const GumboNode* node) {
  const GumboElement& element = node->v.element;
  if (element.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(element.tag);
  GumboStringPiece piece = element.original_tag;
  // Narrows the local copy in place, so `<My-Tag a="1">` leaves `My-Tag` and the node stays
  // unchanged.
  gumbo_tag_from_original_text(&piece);
  std::string name(piece.data, piece.length);
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return name;
}

}  // namespace orvell::html
