/*
 * Reads just enough of a SELECT statement to name its result columns and source tables, without
 * judging whether the SQL is valid. Join phrases and trailing clauses are first rewritten into
 * single marker words, and a token walk then sorts the remaining words into a select, a from and a
 * join list. Each list is split at commas into pairs of original and alias, with joined tables
 * placed after those of the from list. A separate check refuses a query that holds more than one
 * statement.
 */
#include "core/view_query_parser.h"

#include <cctype>

#include <re2/re2.h>

#include "tools/tokenizer.h"

namespace orvell {
namespace {

// The walk lowercases a word before comparing it, so both markers must stay lower case, and they
// must match the literal replacement strings in MarkClauses.
constexpr std::string_view kJoinMarker = "__kl_join__";
constexpr std::string_view kDiscardMarker = "__kl_discard__";

std::string_view TrimSpace(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// Trims white space and ";" from both ends, as often as they alternate.
std::string_view TrimSpaceAndSemicolons(std::string_view text) {
  auto trimmable = [](char c) { return c == ';' || std::isspace(static_cast<unsigned char>(c)); };
  while (!text.empty() && trimmable(text.front())) text.remove_prefix(1);
  while (!text.empty() && trimmable(text.back())) text.remove_suffix(1);
  return text;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Every "."-separated segment trimmed of the characters in `cutset`.
std::string Unquote(std::string_view text, std::string_view cutset) {
  std::string out;
  std::size_t from = 0;
  while (true) {
    std::size_t dot = text.find('.', from);
    std::string_view segment = text.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from);
    std::size_t first = segment.find_first_not_of(cutset);
    segment = first == std::string_view::npos ? std::string_view() : segment.substr(first);
    std::size_t last = segment.find_last_not_of(cutset);
    segment = last == std::string_view::npos ? std::string_view() : segment.substr(0, last + 1);
    out.append(segment);
    if (dot == std::string_view::npos) break;
    out.push_back('.');
    from = dot + 1;
  }
  return out;
}

std::string LastSegment(std::string_view text) {
  std::size_t dot = text.rfind('.');
  return std::string(dot == std::string_view::npos ? text : text.substr(dot + 1));
}

std::string JoinParts(const std::vector<std::string>& parts) {
  std::string out = "[";
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? " " : "") + parts[i];
  return out + "]";
}

// The query with comments and the clauses that name no columns or tables
// replaced by markers the token walk understands.
std::string MarkClauses(std::string_view query) {
  // Comments go first, so that a keyword inside one is not taken for a clause; the space put in
  // their place keeps the words on either side apart.
  static const RE2 kComments(R"((?s)/\*.*?\*/|--[^\n]*)");
  // The long phrases are listed so that the whole of "left outer join" becomes one marker; if only
  // "join" matched, "left" would be read as the alias of the table before it.
  static const RE2 kJoins(
      R"((?i)\s+(full\s+outer\s+join|left\s+outer\s+join|right\s+outer\s+join|full\s+join|cross\s+join|)"
      R"(inner\s+join|outer\s+join|left\s+join|right\s+join|join)\s+)");
  static const RE2 kDiscarded(R"((?i)\s+(where|group\s+by|having|order|limit|with)\s)");
  std::string text(query);
  RE2::GlobalReplace(&text, kComments, " ");
  RE2::GlobalReplace(&text, kJoins, " __kl_join__ ");
  RE2::GlobalReplace(&text, kDiscarded, " __kl_discard__ ");
  return text;
}

}  // namespace

Result<std::string> NormalizeViewSelectQuery(std::string_view query) {
  // Trimming first means that a closing ";" does not count as a separator: "SELECT 1;" comes back
  // as "SELECT 1", while "SELECT 1; SELECT 2" splits in two and fails.
  std::string trimmed(TrimSpaceAndSemicolons(query));
  Tokenizer tokenizer(trimmed);
  tokenizer.Separators({U';'});
  auto statements = tokenizer.ScanAll();
  if (!statements) return Fail(statements.error());
  if (statements->size() > 1) return Fail("multiple statements are not supported");
  return trimmed;
}

Result<std::vector<ViewIdentifier>> ExtractViewIdentifiers(std::string_view text) {
  auto pieces = Tokenizer(std::string(text)).ScanAll();
  if (!pieces) return Fail(pieces.error());
  std::vector<ViewIdentifier> identifiers;
  for (const auto& piece : *pieces) {
    Tokenizer split(piece);
    split.Separators({U' ', U'\n', U'\t'});
    auto parts = split.ScanAll();
    if (!parts) return Fail(parts.error());
    ViewIdentifier identifier;
    // The number of words decides the form: "t.a" yields alias a, "a b" and "a AS b" yield alias
    // b, and blank pieces are passed over. An expression with spaces outside quotes and
    // parentheses, such as "a + b AS c", has five words and is refused.
    switch (parts->size()) {
      case 0:
        continue;
      case 1:
        identifier.original = (*parts)[0];
        identifier.alias = LastSegment((*parts)[0]);
        break;
      case 2:
        identifier.original = (*parts)[0];
        identifier.alias = (*parts)[1];
        break;
      case 3:
        if (Lower((*parts)[1]) != "as")
          return Fail("invalid identifier part - expected \"as\", got " + (*parts)[1]);
        identifier.original = (*parts)[0];
        identifier.alias = (*parts)[2];
        break;
      default:
        return Fail("invalid identifier parts " + JoinParts(*parts));
    }
    identifier.original = Unquote(identifier.original, "`\"[];");
    // An alias may be written as 'name', so single quotes come off here; they stay on the
    // original, where they mark a string literal.
    identifier.alias = Unquote(identifier.alias, "`\"[];'");
    identifiers.push_back(std::move(identifier));
  }
  return identifiers;
}

Result<ParsedViewQuery> ParseViewQuery(std::string_view query) {
  std::string text = MarkClauses(TrimSpaceAndSemicolons(query));

  Tokenizer tokenizer(std::move(text));
  // The separators stay on the tokens because the commas have to reach the three lists, which are
  // split at them later; hence each word is trimmed before it is compared.
  tokenizer.Separators({U',', U' ', U'\n', U'\t'}).KeepSeparator(true);

  std::string select_text;
  std::string from_text;
  std::string join_text;
  std::string* target = nullptr;
  std::string last_keyword;
  bool skip = false;
  while (true) {
    auto token = tokenizer.Scan();
    if (!token) return Fail(token.error());
    if (!*token) break;
    std::string word = Lower(TrimSpace(**token));
    if (word == "select") {
      target = &select_text;
      last_keyword = word;
      skip = false;
    } else if (word == "from") {
      target = &from_text;
      last_keyword = word;
      skip = false;
    } else if (word == "distinct") {
      continue;
    } else if (word == kJoinMarker) {
      // Consecutive joins become one list.
      if (last_keyword == kJoinMarker) join_text += ",";
      // For "a JOIN b ON a.x = b.x JOIN c" the join list ends up holding b and c with a comma
      // between them: ON leaves last_keyword at the marker, so the second join still adds its
      // comma.
      target = &join_text;
      last_keyword = word;
      skip = false;
    } else if (word == kDiscardMarker) {
      last_keyword = word;
      skip = true;
    } else if (word == "on" && last_keyword == kJoinMarker) {
      // The join condition names no table.
      skip = true;
    } else if (!skip && target != nullptr) {
      *target += " ";
      *target += **token;
    }
  }

  ParsedViewQuery parsed;
  auto columns = ExtractViewIdentifiers(select_text);
  if (!columns) return Fail(columns.error());
  parsed.columns = std::move(*columns);
  auto from = ExtractViewIdentifiers(from_text);
  if (!from) return Fail(from.error());
  auto joins = ExtractViewIdentifiers(join_text);
  if (!joins) return Fail(joins.error());
  parsed.tables = std::move(*from);
  parsed.tables.insert(parsed.tables.end(), joins->begin(), joins->end());
  return parsed;
}

}  // namespace orvell
