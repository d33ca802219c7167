/*
 * Generates random texts that match a regular expression. RegexGenerator::Parse compiles the
 * pattern with RE2, then Parser turns it into a tree of Nodes, and a Parsed keeps both. Generate
 * walks the tree with Draw, which appends UTF-8 text and makes its choices through RandomBelow,
 * and then checks the finished text against the compiled pattern. Random bytes flow from the
 * RandomPool in Parsed, through a RandomBytes made for each Generate call, to RandomBelow. The
 * tree stays unchanged after parsing; the pool changes with the draws and has its own mutex.
 */
#include "security/random_by_regex.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <re2/re2.h>

namespace orvell::security {
namespace {

// Code point ranges, inclusive on both ends.
using Ranges = std::vector<std::pair<char32_t, char32_t>>;

// Negate complements within these bounds only, so negated classes yield no control or non-ASCII
// characters.
constexpr char32_t kPrintableFirst = 0x20;
constexpr char32_t kPrintableLast = 0x7e;
// Unbounded repetitions ("*", "+", "{n,}") draw below this many extra copies.
constexpr int kUnboundedExtra = 6;

// A parsed pattern: the subset of RE2 syntax the generator understands.
struct Node {
  // The kind decides which fields count: `literal` for kLiteral, `ranges` for kClass, `children`
  // for kConcat and kAlternate, and `min`, `max` and the single child children[0] for kRepeat.
  // kEmpty uses none of them.
  enum class Kind { kEmpty, kLiteral, kClass, kConcat, kAlternate, kRepeat };
  Kind kind = Kind::kEmpty;
  char32_t literal = 0;
  Ranges ranges;
  std::vector<std::unique_ptr<Node>> children;
  int min = 0;
  int max = -1;       // -1: unbounded
  bool quoted = false;  // the literals of "\Q...\E"
};
using NodePtr = std::unique_ptr<Node>;

NodePtr MakeNode(Node::Kind kind) {
  auto node = std::make_unique<Node>();
  node->kind = kind;
  return node;
}

// Fresh random bytes shared by the draws of one generator. Each fetch from
// the cryptographic source has a fixed cost (locks, a fork check, a re-keyed
// cipher) far above that of the few bytes one text needs, so the pool fetches
// a large block at a time and hands every byte out once. (A child forked
// without exec would hold the same block; nothing in this program forks.)
class RandomPool {
 public:
  // Copies `size` (at most the block size) fresh bytes into `out`.
  Result<void> Take(unsigned char* out, size_t size) {
    std::lock_guard lock(mu_);
    // Bytes at the end that are too few for `size` are dropped, not joined with the next block.
    // `used_` starts at the block size, so the first call fetches. It returns to 0 only after a
    // successful fetch, so after a failure the next call of that size fetches again instead of
    // handing out old bytes.
    if (used_ + size > sizeof(block_)) {
      if (RAND_bytes(block_, sizeof(block_)) != 1) {
        char text[256];
        ERR_error_string_n(ERR_get_error(), text, sizeof(text));
        return Fail(fmt::format("failed to generate random number: {}", text));
      }
      used_ = 0;
    }
    std::memcpy(out, block_ + used_, size);
    used_ += size;
    return {};
  }

 private:
  std::mutex mu_;
  unsigned char block_[4096];
  size_t used_ = sizeof(block_);
};

// The random bytes of one drawn text, taken from the pool a few at a time so
// that most texts lock the pool once.
class RandomBytes {
 public:
  explicit RandomBytes(RandomPool& pool) : pool_(pool) {}

  // A number of `width` (1 to 8) random bytes.
  Result<uint64_t> Next(size_t width) {
    if (used_ + width > sizeof(block_)) {
      if (auto taken = pool_.Take(block_, sizeof(block_)); !taken) return Fail(taken.error());
      used_ = 0;
    }
    uint64_t draw = 0;
    // The first byte is the most significant: 0x01 0x02 gives 0x0102, which is 258.
    for (size_t i = 0; i < width; ++i) draw = (draw << 8) | block_[used_ + i];
    used_ += width;
    return draw;
  }

 private:
  RandomPool& pool_;
  unsigned char block_[32];
  // Starts as "all used", so the first Next call refills the block, and a text without random
  // choices takes nothing from the pool.
  size_t used_ = sizeof(block_);
};

// A uniform number from 0 to bound - 1. A bound of 0 or 1 gives 0 without using random bytes, so a
// caller that may have nothing to choose from has to test for that itself, as PickRune does.
Result<uint64_t> RandomBelow(RandomBytes& random, uint64_t bound) {
  if (bound <= 1) return 0;
  // As few bytes as the bound needs (a character class takes one per draw),
  // with rejection sampling to keep the draw uniform.
  size_t width = 1;
  while (width < sizeof(uint64_t) && (bound - 1) >> (8 * width) != 0) ++width;
  // Shifting a 64-bit value by 64 is undefined, so the full width gets its maximum directly.
  uint64_t range_max = width == sizeof(uint64_t) ? UINT64_MAX : (uint64_t{1} << (8 * width)) - 1;
  // The accepted draws form whole groups of `bound`, so the remainder favors no value. For 62,
  // range_max is 255 and 255 % 62 + 1 is 8, so the limit is 247: draws 0 to 247 give each
  // remainder four times, and 248 to 255 are drawn again. For 256 the outer % turns 256 into 0 and
  // the limit stays 255.
  uint64_t limit = range_max - (range_max % bound + 1) % bound;  // the last accepted draw
  for (;;) {
    auto draw = random.Next(width);
    if (!draw) return Fail(draw.error());
    if (*draw <= limit) return *draw % bound;
  }
}

// The first byte carries the length marker and the top bits, each later byte six more bits. U+00E9
// becomes 0xc3 0xa9: 0xe9 >> 6 is 3, and the low six bits are 0x29.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

std::string RuneText(char32_t cp) {
  std::string out;
  AppendUtf8(out, cp);
  return out;
}

// The printable ASCII characters outside `ranges`.
Ranges Negate(const Ranges& ranges) {
  // Collects runs of allowed characters and closes a run at the first excluded one. For the digits
  // the runs are 0x20 to 0x2f and 0x3a to 0x7e. When everything is excluded the result is empty,
  // and the failure comes from PickRune once the class is drawn.
  Ranges out;
  char32_t start = 0;
  bool open = false;
  for (char32_t cp = kPrintableFirst; cp <= kPrintableLast; ++cp) {
    bool excluded = false;
    for (const auto& [first, last] : ranges) excluded = excluded || (cp >= first && cp <= last);
    if (!excluded && !open) {
      start = cp;
      open = true;
    } else if (excluded && open) {
      out.emplace_back(start, cp - 1);
      open = false;
    }
  }
  // A run that reaches the last printable character meets no excluded one to close it.
  if (open) out.emplace_back(start, kPrintableLast);
  return out;
}

Ranges DigitRanges() { return {{'0', '9'}}; }
Ranges WordRanges() { return {{'0', '9'}, {'A', 'Z'}, {'_', '_'}, {'a', 'z'}}; }
// '\v' lies between '\n' and '\f' and is left out, because RE2's "\s" does not match it.
Ranges SpaceRanges() { return {{'\t', '\n'}, {'\f', '\r'}, {' ', ' '}}; }

// Recursive descent over the pattern's bytes (UTF-8 literals are decoded).
class Parser {
 public:
  // Only a view is kept, so the pattern text must outlive the parser. The nodes hold no views and
  // may live longer.
  explicit Parser(std::string_view pattern) : text_(pattern) {}

  // ParseAlternate stops at the end of the text or at a ')' that no group has consumed, so text
  // left over here starts with an unmatched ')'.
  Result<NodePtr> Parse() {
    auto node = ParseAlternate();
    if (!node) return node;
    if (pos_ < text_.size()) return Fail(fmt::format("unexpected {:?} at offset {}", text_[pos_], pos_));
    return node;
  }

 private:
  bool AtEnd() const { return pos_ >= text_.size(); }
  char Peek() const { return text_[pos_]; }

  // A single branch is returned as it is, without an alternate node around it. An empty branch, as
  // in "a|", is a concat without children and draws as empty text.
  Result<NodePtr> ParseAlternate() {
    auto first = ParseConcat();
    if (!first) return first;
    if (AtEnd() || Peek() != '|') return first;
    auto node = MakeNode(Node::Kind::kAlternate);
    node->children.push_back(std::move(*first));
    while (!AtEnd() && Peek() == '|') {
      ++pos_;
      auto next = ParseConcat();
      if (!next) return next;
      node->children.push_back(std::move(*next));
    }
    return node;
  }

  Result<NodePtr> ParseConcat() {
    auto node = MakeNode(Node::Kind::kConcat);
    while (!AtEnd() && Peek() != '|' && Peek() != ')') {
      auto atom = ParseAtom();
      if (!atom) return atom;
      if ((*atom)->quoted) {
        // A quantifier after "\Q...\E" applies to its last character only.
        auto& quoted = (*atom)->children;
        // An empty "\Q\E" adds nothing, and quoted.back() below needs at least one child.
        if (quoted.empty()) continue;
        // For "\Qab\E+" the "a" is added as it is, and "b" becomes the atom that ParseRepeat
        // wraps.
        for (std::size_t i = 0; i + 1 < quoted.size(); ++i) node->children.push_back(std::move(quoted[i]));
        *atom = std::move(quoted.back());
      }
      auto repeated = ParseRepeat(std::move(*atom));
      if (!repeated) return repeated;
      node->children.push_back(std::move(*repeated));
    }
    return node;
  }

  // Puts a repeat node around the atom for each quantifier that follows, later ones outermost, and
  // returns the atom itself when there is none. The bounds start as those of '*', so the other
  // cases set only what differs.
  Result<NodePtr> ParseRepeat(NodePtr atom) {
    while (!AtEnd()) {
      int min = 0;
      int max = -1;
      char c = Peek();
      if (c == '*') {
        ++pos_;
      } else if (c == '+') {
        min = 1;
        ++pos_;
      } else if (c == '?') {
        max = 1;
        ++pos_;
      } else if (c == '{') {
        std::size_t save = pos_;
        if (!ParseCount(min, max)) {
          // Not a counted repetition: RE2 reads the brace as a literal.
          pos_ = save;
          // ParseConcat then meets the '{' again, and ParseAtom reads it as an ordinary literal.
          return atom;
        }
      } else {
        return atom;
      }
      if (!AtEnd() && Peek() == '?') ++pos_;  // non-greedy: same language
      auto node = MakeNode(Node::Kind::kRepeat);
      node->min = min;
      node->max = max;
      node->children.push_back(std::move(atom));
      atom = std::move(node);
    }
    return atom;
  }

  // "{n}", "{n,}" or "{n,m}" at the current position.
  bool ParseCount(int& min, int& max) {
    ++pos_;
    auto number = [&](int& out) {
      std::size_t start = pos_;
      // The digit loop stops once the value is above 100000, so it can reach 1000009 at most and
      // fits an int.
      long value = 0;
      while (!AtEnd() && Peek() >= '0' && Peek() <= '9' && value <= 100000) value = value * 10 + (text_[pos_++] - '0');
      out = static_cast<int>(value);
      return pos_ > start;
    };
    // At least one digit is required, so "{,5}" is not a count and is read as literal text.
    if (!number(min)) return false;
    // "{3}" keeps max equal to min. A comma sets it to -1, which "{3,}" keeps and "{3,5}" replaces
    // with 5.
    max = min;
    if (!AtEnd() && Peek() == ',') {
      ++pos_;
      max = -1;
      if (!AtEnd() && Peek() != '}' && !number(max)) return false;
    }
    if (AtEnd() || Peek() != '}') return false;
    ++pos_;
    return true;
  }

  // Needs a character at `pos_`; ParseConcat makes sure of that and has already ruled out '|' and
  // ')'.
  Result<NodePtr> ParseAtom() {
    char c = Peek();
    switch (c) {
      case '(':
        return ParseGroup();
      case '[':
        return ParseClass();
      case '.': {
        ++pos_;
        auto node = MakeNode(Node::Kind::kClass);
        // A dot draws only letters and digits, which it matches with or without the dot-all flag.
        node->ranges = {{'A', 'Z'}, {'a', 'z'}, {'0', '9'}};
        return node;
      }
      case '^':
      case '$':
        // Anchors match no text: generating nothing for them keeps the
        // result inside the pattern (the final match check confirms it).
        ++pos_;
        return MakeNode(Node::Kind::kEmpty);
      case '\\':
        return ParseEscapeAtom();
      case '*':
      case '+':
      case '?':
        return Fail(fmt::format("missing argument to repetition operator {:?}", c));
      default: {
        auto node = MakeNode(Node::Kind::kLiteral);
        node->literal = ReadRune();
        return node;
      }
    }
  }

  // Decodes one UTF-8 character. The first byte tells how many bytes follow, and 0x3f >> extra
  // masks off its length bits. For 0xc3 0xa9, extra is 1, 0xc3 & 0x1f is 3, and 3 << 6 | 0x29 is
  // 0xe9. The AtEnd test keeps a sequence that is cut short from reading past the text.
  char32_t ReadRune() {
    auto byte = static_cast<unsigned char>(text_[pos_++]);
    if (byte < 0x80) return byte;
    int extra = byte >= 0xf0 ? 3 : byte >= 0xe0 ? 2 : 1;
    char32_t cp = byte & (0x3f >> extra);
    for (int i = 0; i < extra && !AtEnd(); ++i) cp = (cp << 6) | (static_cast<unsigned char>(text_[pos_++]) & 0x3f);
    return cp;
  }

  // A group leaves no node of its own: its inner tree is returned as one atom, so a quantifier
  // after the ')' repeats the whole group.
  Result<NodePtr> ParseGroup() {
    ++pos_;  // '('
    if (!AtEnd() && Peek() == '?') {
      ++pos_;
      if (!AtEnd() && (Peek() == 'P' || Peek() == '<')) {
        // Named capture: skip the name.
        std::size_t close = text_.find('>', pos_);
        if (close == std::string_view::npos) return Fail("invalid named capture group");
        pos_ = close + 1;
      } else {
        // Flags such as "(?i)" or "(?i:...)". Case folding, dot-all and
        // multi-line widen what matches but never exclude the text built from
        // the written form, so they are skipped.
        while (!AtEnd() && Peek() != ')' && Peek() != ':') {
          if (std::string_view("imsU-").find(Peek()) == std::string_view::npos)
            return Fail(fmt::format("unsupported group flag {:?}", Peek()));
          ++pos_;
        }
        if (AtEnd()) return Fail("missing closing )");
        if (Peek() == ')') {
          ++pos_;
          return MakeNode(Node::Kind::kEmpty);
        }
        // "(?:" gets here at once, with no flags to skip.
        ++pos_;  // ':'
      }
    }
    auto inner = ParseAlternate();
    if (!inner) return inner;
    if (AtEnd() || Peek() != ')') return Fail("missing closing )");
    ++pos_;
    return inner;
  }

  // A class shorthand after a backslash ("d", "w", "s" and their negations).
  static bool ShorthandRanges(char c, Ranges& out) {
    switch (c) {
      case 'd': out = DigitRanges(); return true;
      case 'D': out = Negate(DigitRanges()); return true;
      case 'w': out = WordRanges(); return true;
      case 'W': out = Negate(WordRanges()); return true;
      case 's': out = SpaceRanges(); return true;
      case 'S': out = Negate(SpaceRanges()); return true;
      // `out` is unchanged here, and the caller goes on to try the letter as another escape.
      default: return false;
    }
  }

  // The code point of an escape that stands for one character.
  Result<char32_t> EscapedRune(char c) {
    switch (c) {
      case 'n': return U'\n';
      case 't': return U'\t';
      case 'r': return U'\r';
      case 'f': return U'\f';
      case 'v': return U'\v';
      case 'a': return U'\a';
      case 'x': {
        std::size_t digits_end;
        std::string_view digits;
        if (!AtEnd() && Peek() == '{') {
          digits_end = text_.find('}', pos_);
          if (digits_end == std::string_view::npos) return Fail("invalid escape sequence \\x{");
          digits = text_.substr(pos_ + 1, digits_end - pos_ - 1);
          pos_ = digits_end + 1;
        } else {
          if (pos_ + 2 > text_.size()) return Fail("invalid escape sequence \\x");
          digits = text_.substr(pos_, 2);
          pos_ += 2;
        }
        char32_t cp = 0;
        for (char d : digits) {
          int v = d >= '0' && d <= '9' ? d - '0' : d >= 'a' && d <= 'f' ? d - 'a' + 10 : d >= 'A' && d <= 'F' ? d - 'A' + 10 : -1;
          // The size test comes before the multiplication, so `cp` cannot overflow 32 bits however
          // many digits the braces hold.
          if (v < 0 || cp > 0x10ffff) return Fail("invalid hexadecimal escape");
          cp = cp * 16 + static_cast<char32_t>(v);
        }
        return cp;
      }
      default:
        // Letters and digits without a case above are refused instead of taken literally, since
        // RE2 gives some of them a meaning the tree cannot express, such as "\pN". Punctuation, as
        // in "\.", stands for itself.
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
          return Fail(fmt::format("unsupported escape sequence \\{}", c));
        return static_cast<char32_t>(static_cast<unsigned char>(c));
    }
  }

  // Anchors, word boundaries, shorthands and "\Q" are handled before EscapedRune, which knows only
  // escapes for one character and would refuse these letters.
  Result<NodePtr> ParseEscapeAtom() {
    ++pos_;  // '\\'
    if (AtEnd()) return Fail("trailing backslash at end of expression");
    char c = text_[pos_++];
    if (c == 'A' || c == 'z') return MakeNode(Node::Kind::kEmpty);  // text anchors
    if (c == 'b' || c == 'B') return Fail("unsupported pattern operator: word boundary");
    auto node = MakeNode(Node::Kind::kClass);
    if (ShorthandRanges(c, node->ranges)) return node;
    if (c == 'Q') {
      // Quoted literal text up to "\E".
      auto concat = MakeNode(Node::Kind::kConcat);
      // Tells ParseConcat to splice the characters in one by one instead of treating the text as
      // one atom.
      concat->quoted = true;
      std::size_t end = text_.find("\\E", pos_);
      if (end == std::string_view::npos) end = text_.size();
      while (pos_ < end) {
        auto literal = MakeNode(Node::Kind::kLiteral);
        literal->literal = ReadRune();
        concat->children.push_back(std::move(literal));
      }
      // Steps over the two characters of "\E". Without one, end + 2 lies past the text, and the
      // minimum stops at its end.
      pos_ = std::min(text_.size(), end + 2);
      return concat;
    }
    auto rune = EscapedRune(c);
    if (!rune) return Fail(rune.error());
    auto literal = MakeNode(Node::Kind::kLiteral);
    literal->literal = *rune;
    return literal;
  }

  // Expects the bare name; ParseClass has removed the brackets, the colons and a leading '^', and
  // turns false into an error.
  static bool PosixRanges(std::string_view name, Ranges& out) {
    if (name == "alpha") out = {{'A', 'Z'}, {'a', 'z'}};
    else if (name == "digit") out = DigitRanges();
    else if (name == "alnum") out = {{'0', '9'}, {'A', 'Z'}, {'a', 'z'}};
    else if (name == "upper") out = {{'A', 'Z'}};
    else if (name == "lower") out = {{'a', 'z'}};
    else if (name == "space") out = SpaceRanges();
    else if (name == "xdigit") out = {{'0', '9'}, {'A', 'F'}, {'a', 'f'}};
    else if (name == "word") out = WordRanges();
    else if (name == "punct") out = {{'!', '/'}, {':', '@'}, {'[', '`'}, {'{', '~'}};
    else if (name == "blank") out = {{'\t', '\t'}, {' ', ' '}};
    else if (name == "print") out = {{kPrintableFirst, kPrintableLast}};
    else if (name == "graph") out = {{'!', kPrintableLast}};
    else return false;
    return true;
  }

  Result<NodePtr> ParseClass() {
    ++pos_;  // '['
    bool negated = false;
    if (!AtEnd() && Peek() == '^') {
      negated = true;
      ++pos_;
    }
    Ranges ranges;
    // A ']' right after "[" or "[^" is a member and does not close the class: "[]a]" holds ']' and
    // 'a'.
    bool first = true;
    while (!AtEnd() && (Peek() != ']' || first)) {
      first = false;
      if (text_.substr(pos_, 2) == "[:") {
        std::size_t close = text_.find(":]", pos_ + 2);
        // Without a closing ":]" the '[' falls through to ClassRune as an ordinary character.
        if (close != std::string_view::npos) {
          std::string_view name = text_.substr(pos_ + 2, close - pos_ - 2);
          bool negate_posix = !name.empty() && name[0] == '^';
          if (negate_posix) name.remove_prefix(1);
          Ranges posix;
          if (!PosixRanges(name, posix)) return Fail(fmt::format("unsupported character class [:{}:]", name));
          if (negate_posix) posix = Negate(posix);
          ranges.insert(ranges.end(), posix.begin(), posix.end());
          pos_ = close + 2;
          continue;
        }
      }
      auto low = ClassRune(ranges);
      if (!low) return Fail(low.error());
      if (!*low) continue;  // a shorthand class was added
      char32_t high = **low;
      // A '-' just before the ']' is a member, not a range: "[a-]" holds 'a' and '-'.
      if (pos_ + 1 < text_.size() && Peek() == '-' && text_[pos_ + 1] != ']') {
        ++pos_;
        auto upper = ClassRune(ranges);
        if (!upper) return Fail(upper.error());
        if (!*upper) return Fail("invalid character class range");
        high = **upper;
      }
      // Ensures first <= last in the stored range; otherwise the unsigned size computed in
      // PickRune would wrap.
      if (high < **low) return Fail(fmt::format("invalid range: start {:?} > end {:?}", RuneText(**low), RuneText(high)));
      ranges.emplace_back(**low, high);
    }
    if (AtEnd()) return Fail("missing closing ]");
    ++pos_;  // ']'
    auto node = MakeNode(Node::Kind::kClass);
    // Negation comes last because it applies to all members together: "[^\d_]" excludes the digits
    // and the underscore.
    node->ranges = negated ? Negate(ranges) : std::move(ranges);
    return node;
  }

  // One character of a class; nullopt when a shorthand ("\d") was added to
  // `ranges` instead.
  Result<std::optional<char32_t>> ClassRune(Ranges& ranges) {
    if (Peek() != '\\') return std::optional<char32_t>(ReadRune());
    ++pos_;
    if (AtEnd()) return Fail("trailing backslash at end of expression");
    char c = text_[pos_++];
    Ranges shorthand;
    if (ShorthandRanges(c, shorthand)) {
      ranges.insert(ranges.end(), shorthand.begin(), shorthand.end());
      return std::optional<char32_t>();
    }
    auto rune = EscapedRune(c);
    if (!rune) return Fail(rune.error());
    return std::optional<char32_t>(*rune);
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// One code point from the ranges, each code point equally likely.
Result<char32_t> PickRune(RandomBytes& random, const Ranges& ranges) {
  uint64_t total = 0;
  for (const auto& [first, last] : ranges) total += last - first + 1;
  // RandomBelow would return 0 for a bound of 0, so an empty class has to fail before the draw.
  if (total == 0) return Fail("no runes to choose from");
  // The number counts through the ranges in order. With a-c and 0-9 the total is 3 + 10 = 13; a
  // draw of 5 lies past the first 3, so the second range gives '0' + (5 - 3), which is '2'.
  auto n = RandomBelow(random, total);
  if (!n) return Fail(n.error());
  uint64_t seen = 0;
  for (const auto& [first, last] : ranges) {
    uint64_t size = last - first + 1;
    if (*n < seen + size) return static_cast<char32_t>(first + (*n - seen));
    seen += size;
  }
  return Fail("no runes to choose from");
}

// Appends a random text of `node` to `out`.
Result<void> Draw(RandomBytes& random, const Node& node, std::string& out) {
  switch (node.kind) {
    case Node::Kind::kEmpty:
      return {};
    case Node::Kind::kLiteral:
      AppendUtf8(out, node.literal);
      return {};
    case Node::Kind::kClass: {
      auto rune = PickRune(random, node.ranges);
      if (!rune) return Fail(rune.error());
      AppendUtf8(out, *rune);
      return {};
    }
    case Node::Kind::kConcat:
      for (const auto& child : node.children) {
        // On failure the text appended so far stays in `out`; Generate returns the error and drops
        // it.
        if (auto done = Draw(random, *child, out); !done) return done;
      }
      return {};
    case Node::Kind::kAlternate: {
      // Each branch is equally likely, however many texts it stands for: "x|[0-9]" gives "x" in
      // half of the draws.
      auto pick = RandomBelow(random, node.children.size());
      if (!pick) return Fail(pick.error());
      return Draw(random, *node.children[*pick], out);
    }
    case Node::Kind::kRepeat: {
      // An open upper bound becomes min + 6, so "a*" draws 0 to 6 copies and "a+" 1 to 7.
      int max = node.max < 0 ? node.min + kUnboundedExtra : node.max;
      // Keeps max - min from going negative, which the cast below would turn into a huge bound.
      if (max < node.min) max = node.min;
      // Both bounds inclusive, so "a?" sometimes emits the "a".
      auto extra = RandomBelow(random, static_cast<uint64_t>(max - node.min) + 1);
      if (!extra) return Fail(extra.error());
      int64_t count = node.min + static_cast<int64_t>(*extra);
      // Each copy is a new draw, so "[0-9]{3}" can give three different digits.
      for (int64_t i = 0; i < count; ++i) {
        if (auto done = Draw(random, *node.children[0], out); !done) return done;
      }
      return {};
    }
  }
  return {};
}

}  // namespace

// `pattern` is declared before `re` because `re` is built from it, and members are initialized in
// order of declaration.
struct RegexGenerator::Parsed {
  explicit Parsed(std::string_view text) : pattern(text), re(pattern, RE2::Quiet) {}

  std::string pattern;
  RE2 re;  // every drawn text is checked against it
  NodePtr tree;
  // `mutable` lets draws advance the pool even through a const Parsed.
  mutable RandomPool pool;
};

// RE2 compiles first, so syntax errors carry its message and Parser sees only patterns RE2
// accepts. Parser can still refuse a valid one, such as a pattern with "\b", because the tree has
// no node for it.
Result<RegexGenerator> RegexGenerator::Parse(std::string_view pattern) {
  auto parsed = std::make_shared<Parsed>(pattern);
  if (!parsed->re.ok()) return Fail("invalid pattern: " + parsed->re.error());
  Parser parser(pattern);
  auto tree = parser.Parse();
  if (!tree) return Fail(tree.error());
  parsed->tree = std::move(*tree);
  return RegexGenerator(std::move(parsed));
}

// The text is drawn once, without a retry, so some patterns fail only on some calls. "a?^b" gives
// "b" or "ab", and the anchor rules out "ab", so about half of the calls return the error.
Result<std::string> RegexGenerator::Generate() const {
  std::string out;
  // Belongs to this call alone, so drawing needs the pool's lock only for refills. Bytes left
  // unused at the end are dropped, not returned to the pool.
  RandomBytes random(parsed_->pool);
  if (auto done = Draw(random, *parsed_->tree, out); !done) return Fail(done.error());
  if (!RE2::FullMatch(out, parsed_->re))
    return Fail(fmt::format("cannot generate a text matching the pattern {:?}", parsed_->pattern));
  return out;
}

const std::string& RegexGenerator::pattern() const { return parsed_->pattern; }

// Compiles the pattern and starts a new pool on each call, which costs a whole block of random
// bytes as soon as one choice is drawn. For repeated use of one pattern, a kept RegexGenerator
// avoids both.
Result<std::string> RandomStringByRegex(std::string_view pattern) {
  auto generator = RegexGenerator::Parse(pattern);
  if (!generator) return Fail(generator.error());
  return generator->Generate();
}

}  // namespace orvell::security
