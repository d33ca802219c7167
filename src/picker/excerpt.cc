#include "picker/excerpt.h"

#include <gumbo.h>

#include <algorithm>
#include <charconv>
#include <span>
#include <vector>

#include "html/gumbo_nodes.h"
#include "types/cast.h"

namespace orvell::picker {
namespace {

using html::IsElement;
using html::TagName;

// Elements passed over with everything inside them.
constexpr std::string_view kSkippedTags[] = {
    "head",   "style",  "script",   "iframe",   "embed",  "applet", "object",   "svg",    "img",
    "picture", "dialog", "template", "button", "form",  "textarea", "input", "select", "option",
};

// Elements that do not separate words; every other element is a block.
constexpr std::string_view kInlineTags[] = {
    "a",    "abbr",  "acronym", "b",    "bdo",   "big",    "br",     "button", "cite", "code", "em",
    "i",    "label", "q",       "small", "span", "strong", "strike", "sub",    "sup",  "time",
};

bool Contains(std::span<const std::string_view> list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

const GumboVector* ChildrenOf(const GumboNode* node) {
  if (node->type == GUMBO_NODE_DOCUMENT) return &node->v.document.children;
  if (IsElement(node)) return &node->v.element.children;
  return nullptr;
}

// At most this many tags of a text are parsed.
constexpr size_t kMaxTags = 5000;

bool IsHtmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Collects the plain text of a parsed document, stopping its descent once
// enough text for the excerpt was gathered.
class TextCollector {
 public:
  explicit TextCollector(size_t enough) : enough_(enough) {}

  // Walks the tree depth first with an explicit stack, so deeply nested
  // markup cannot exhaust the thread's stack.
  void Walk(const GumboNode* root) {
    struct Frame {
      const GumboNode* node;
      unsigned int next_child;
      bool block;
      bool descend;
    };
    std::vector<Frame> stack;
    auto enter = [&](const GumboNode* node, bool block) {
      if (block) AppendSeparator();
      if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE || node->type == GUMBO_NODE_CDATA) {
        AppendText(node->v.text.text);
      }
      stack.push_back(Frame{node, 0, block, text_.size() <= enough_});
    };
    enter(root, false);
    while (!stack.empty()) {
      const Frame& frame = stack.back();
      const GumboVector* children = frame.descend ? ChildrenOf(frame.node) : nullptr;
      if (children != nullptr && frame.next_child < children->length) {
        const auto* child = static_cast<const GumboNode*>(children->data[stack.back().next_child++]);
        bool block = false;
        if (IsElement(child)) {
          std::string tag = TagName(child);
          if (Contains(kSkippedTags, tag)) continue;
          block = !Contains(kInlineTags, tag);
        }
        enter(child, block);
        continue;
      }
      bool block = frame.block;
      stack.pop_back();
      if (block) AppendSeparator();
    }
  }

  const std::string& text() const { return text_; }

 private:
  void AppendText(std::string_view raw) {
    std::string collapsed;
    collapsed.reserve(raw.size());
    for (size_t i = 0; i < raw.size();) {
      if (IsHtmlSpace(raw[i])) {
        collapsed += ' ';
        while (i < raw.size() && IsHtmlSpace(raw[i])) ++i;
      } else {
        collapsed += raw[i++];
      }
    }
    std::string_view piece = collapsed;
    if (ends_with_space_) {
      while (!piece.empty() && piece.front() == ' ') piece.remove_prefix(1);
    }
    if (piece.empty()) return;
    text_ += piece;
    ends_with_space_ = piece.back() == ' ';
  }

  void AppendSeparator() {
    if (ends_with_space_) return;
    text_ += ' ';
    ends_with_space_ = true;
  }

  size_t enough_;
  std::string text_;
  bool ends_with_space_ = false;
};

std::string_view TrimSpace(std::string_view text) {
  auto space = [](char c) { return IsHtmlSpace(c) || c == '\v'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The byte length of the first `count` UTF-8 characters of `text` (all of it
// when it has fewer).
size_t PrefixBytes(std::string_view text, size_t count) {
  size_t seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (IsContinuationByte(text[i])) continue;
    if (seen == count) return i;
    ++seen;
  }
  return text.size();
}

}  // namespace

Result<std::shared_ptr<const Modifier>> ExcerptModifier::Create(const std::vector<std::string>& args) {
  if (args.empty()) return Fail("max argument is required - expected (max, withEllipsis?)");
  if (args.size() > 2) return Fail("too many arguments - expected (max, withEllipsis?)");
  int64_t max = 0;
  const std::string& text = args[0];
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), max);
  if (ec != std::errc() || end != text.data() + text.size()) max = 0;
  if (max <= 0) return Fail("max argument must be > 0");
  bool with_ellipsis = args.size() > 1 && ToBool(std::string_view(args[1]));
  return std::make_shared<const ExcerptModifier>(max, with_ellipsis);
}

Modifier::Outcome ExcerptModifier::Modify(const boost::json::value& value) const {
  if (!value.is_string()) return {value, std::nullopt};
  return {boost::json::string(Excerpt(value.get_string())), std::nullopt};
}

std::string ExcerptModifier::Excerpt(std::string_view html) const {
  // The parser's time and stack grow with the nesting depth, so only the
  // part of the text before its kMaxTags-th tag is parsed (an excerpt needs
  // the beginning only), and parse errors are not recorded: recording them
  // copies the open elements for every error and grows quadratically.
  size_t tags = 0;
  for (size_t i = 0; i < html.size(); ++i) {
    if (html[i] == '<' && ++tags > kMaxTags) {
      html = html.substr(0, i);
      break;
    }
  }
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;
  GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
  // Descending stops a little past the limit: the cut happens afterwards.
  size_t max = static_cast<size_t>(max_);
  size_t enough = max > SIZE_MAX - 2 ? SIZE_MAX : max + 2;
  if (output == nullptr) return {};
  TextCollector collector(enough);
  collector.Walk(output->document);
  gumbo_destroy_output(&options, output);

  std::string_view text = TrimSpace(collector.text());
  if (text.size() <= max) return std::string(text);
  size_t cut = PrefixBytes(text, max);
  if (cut == text.size()) return std::string(text);  // no more than `max` characters
  std::string result(TrimSpace(text.substr(0, cut)));
  if (with_ellipsis_) result += "...";
  return result;
}

}  // namespace orvell::picker
