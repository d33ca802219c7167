#pragma once

#include <gumbo.h>

#include <string>

namespace orvell::html {

// The lower-case tag name of an element node (unknown tags by their source text).
std::string TagName(const GumboNode* node);

// Whether `node` is an element (a template counts as one).
inline bool IsElement(const GumboNode* node) {
  return node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE;
}

}  // namespace orvell::html
