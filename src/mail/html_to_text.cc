/*
 * Turns HTML into plain text by parsing it with gumbo and walking the node tree. HtmlToText owns
 * the parse output for the length of the walk, and TextWriter keeps one stack of open elements and
 * one of text buffers. Each node is entered once, adding its text, line breaks or markers to the
 * top buffer. A link gets a buffer of its own, folded into the one below when the element ends. A
 * flag telling whether the current line has text decides where blanks and line breaks go.
 */
#include "mail/html_to_text.h"

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <vector>

#include "html/gumbo_nodes.h"

namespace orvell::mail {
namespace {

using html::IsElement;
using html::TagName;

// Elements that continue the current line. Entering one outside this list starts a new line if the
// current one has text.
constexpr std::array<std::string_view, 11> kInlineTags = {"a",   "span", "small", "strike", "strong", "sub",
                                                          "sup", "em",   "b",     "u",      "i"};
constexpr std::array<std::string_view, 14> kSkippedTags = {"style",  "script", "iframe", "applet",   "object",
                                                           "svg",    "img",    "button", "form",     "textarea",
                                                           "input",  "select", "option", "template"};

template <size_t N>
bool Contains(const std::array<std::string_view, N>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '\v'; }

// Turns each run of white space into one blank. Blanks at the ends are kept, since they may
// separate this text from a neighbouring node's.
std::string CollapseSpaces(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_space = false;
  for (char c : text) {
    if (IsSpace(c)) {
      if (!in_space) out.push_back(' ');
      in_space = true;
    } else {
      out.push_back(c);
      in_space = false;
    }
  }
  return out;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

// Walks the tree with an explicit stack, so that deeply nested markup cannot
// exhaust the thread's stack.
class TextWriter {
 public:
  std::string Run(const GumboNode* root) {
    buffers_.emplace_back();
    Enter(root);
    while (!stack_.empty()) {
      Frame& frame = stack_.back();
      const GumboVector* children = frame.children;
      if (children != nullptr && frame.next < children->length) {
        // The index moves on before Enter, which may grow the stack and leave the frame reference
        // dangling.
        const auto* child = static_cast<const GumboNode*>(children->data[frame.next++]);
        Enter(child);
        continue;
      }
      Frame done = frame;
      stack_.pop_back();
      if (done.link) FinishLink(done.node);
    }
    return std::string(Trim(buffers_.front()));
  }

 private:
  struct Frame {
    const GumboNode* node;
    const GumboVector* children;
    unsigned next = 0;
    bool link = false;
  };

  void Enter(const GumboNode* node) {
    if (node->type == GUMBO_NODE_DOCUMENT) {
      stack_.push_back({node, &node->v.document.children});
      return;
    }
    if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE || node->type == GUMBO_NODE_CDATA) {
      std::string text = CollapseSpaces(node->v.text.text);
      // At the start of a line leading blanks are dropped. For text of blanks alone the search
      // gives npos, which min cuts to the full length, so nothing remains.
      if (!open_line_) text.erase(0, std::min(text.size(), text.find_first_not_of(' ')));
      if (!text.empty()) {
        buffers_.back() += text;
        open_line_ = true;
      }
      return;
    }
    if (!IsElement(node)) return;
    std::string name = TagName(node);
    // The skipped elements are left out with everything inside them.
    if (Contains(kSkippedTags, name)) return;
    if (name == "br") {
      buffers_.back() += "\r\n";
      // Two paragraphs "a" and "b" give "a\r\nb": the first finds no open line and adds no break,
      // the second does.
      open_line_ = false;
    } else if (open_line_ && !Contains(kInlineTags, name)) {
      buffers_.back() += "\r\n";
      open_line_ = false;
    }
    // The marker leaves the line marked as not open, so blanks before the item's text are still
    // dropped.
    if (name == "li") buffers_.back() += "- ";
    bool link = name == "a";
    if (link) buffers_.emplace_back();
    stack_.push_back({node, &node->v.element.children, 0, link});
  }

  // Pops the link's buffer and writes its trimmed text to the enclosing one. The text " Go " with
  // the target "/a" becomes "[Go](/a)"; without a target only "[Go]" is written.
  void FinishLink(const GumboNode* node) {
    std::string text(Trim(buffers_.back()));
    buffers_.pop_back();
    if (text.empty()) text = "LINK";
    std::string& out = buffers_.back();
    out += "[" + text + "]";
    const GumboAttribute* href = gumbo_get_attribute(&node->v.element.attributes, "href");
    if (href != nullptr && href->value != nullptr && *href->value != '\0') {
      out += "(";
      out += href->value;
      out += ")";
    }
  }

  std::vector<Frame> stack_;
  std::vector<std::string> buffers_;
  bool open_line_ = false;
};

}  // namespace

Result<std::string> HtmlToText(std::string_view html) {
  GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
  if (output == nullptr || output->document == nullptr) return Fail("failed to parse the html body");
  // The result is a string of its own, so it outlives the tree, which must stay alive until the
  // walk ends.
  std::string text = TextWriter().Run(output->document);
  gumbo_destroy_output(&kGumboDefaultOptions, output);
  return text;
}

}  // namespace orvell::mail
