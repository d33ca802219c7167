/*
 * Prints executed SQL statements to standard output for development. The logger made by
 * NewDevStatementPrinter passes each statement to FormatDevStatement, which puts the elapsed time
 * in front and has RewriteStatementNotation turn {{table}} and [[column]] marks into backtick
 * quotes. The result is for reading only and is not run.
 */
#include "core/statement_printer.h"

#include <cstdio>

#include <fmt/format.h>
#include <re2/re2.h>

#include "logs/console.h"

namespace orvell {
namespace {

constexpr std::string_view kDarkGrey = "\x1b[90m";
constexpr std::string_view kReset = "\x1b[0m";

bool IsQuote(char c) { return c == '\'' || c == '"'; }

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  // The search resumes behind the inserted text, so a replacement that contains the searched text
  // cannot loop forever.
  for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
}

}  // namespace

std::string RewriteStatementNotation(std::string_view sql) {
  std::string text(sql);
  // Immutable once compiled; shared by every printed statement.
  static const RE2 kQualifiedTable(R"(\{\{([^{}\[\]'"`.]+)\.([^{}\[\]'"`.]+)\}\})");
  static const RE2 kQualifiedColumn(R"(\[\[([^{}\[\]'"`.]+)\.([^{}\[\]'"`.]+)\]\])");
  // Qualified names go first, because each part needs its own quotes: {{a.b}} becomes `a`.`b`,
  // while the loop below would give `a.b`.
  RE2::GlobalReplace(&text, kQualifiedTable, "`\\1`.`\\2`");
  RE2::GlobalReplace(&text, kQualifiedColumn, "`\\1`.`\\2`");

  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool pair = i + 1 < text.size() && text[i] == text[i + 1] &&
                (text[i] == '{' || text[i] == '}' || text[i] == '[' || text[i] == ']');
    // A pair that touches a quote is taken as part of a literal and stays, so '[[1]]' is printed
    // unchanged, while [[name]] becomes `name`.
    bool quoted = pair && ((i > 0 && IsQuote(text[i - 1])) || (i + 2 < text.size() && IsQuote(text[i + 2])));
    if (pair && !quoted) {
      out += '`';
      // Skips the second character of the pair, so two brackets give one backtick.
      ++i;
    } else {
      out += text[i];
    }
  }
  ReplaceAll(out, "<nil>", "NULL");
  return out;
}

std::string FormatDevStatement(std::chrono::nanoseconds elapsed, std::string_view sql) {
  // The cast cuts off fractions of a millisecond: 12.7 ms is printed as [12.00ms].
  auto whole_ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  return fmt::format("[{:.2f}ms] {}", static_cast<double>(whole_ms), RewriteStatementNotation(sql));
}

StatementLogger NewDevStatementPrinter() {
  // Colour support is looked up once and captured, so each printer keeps its choice for as long as
  // it lives.
  bool color = logs::ConsoleColorEnabled();
  return [color](std::chrono::nanoseconds elapsed, std::string_view sql, const Params&) {
    std::string line = FormatDevStatement(elapsed, sql);
    if (color) line = std::string(kDarkGrey) + line + std::string(kReset);
    line += '\n';
    // One write per statement keeps lines of concurrent statements whole.
    std::fwrite(line.data(), 1, line.size(), stdout);
    // Shows the line at once even when standard output is a buffered pipe or file.
    std::fflush(stdout);
  };
}

}  // namespace orvell
