#pragma once

#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/process.h"

namespace orvell::testing {

inline std::string BinPath(const std::string& program) { return std::string(ORVELL_BIN_DIR) + "/" + program; }

// Runs a built program with `args` and optional standard input.
inline ProcessResult RunProgram(const std::string& program, std::vector<std::string> args,
                                const std::string& input = "", ProcessOptions options = {}) {
  args.insert(args.begin(), BinPath(program));
  options.stdin_data = input;
  return RunProcess(args, options);
}

// The message of a one-line failure log ("YYYY/MM/DD HH:MM:SS message\n"),
// or a description of what was wrong with the line.
inline std::string LoggedMessage(const ProcessResult& result) {
  static const std::regex kLine(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ([^\n]*)\n$)");
  std::smatch match;
  if (!std::regex_match(result.err, match, kLine)) return "<not one log line: " + result.err + ">";
  return match[1];
}

}  // namespace orvell::testing
