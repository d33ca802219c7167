/*
 * Reads the matching files directly inside one directory into a map ordered by file name, and
 * gives up at the first file that cannot be opened.
 */
#include "jsvm/script_files.h"

#include <re2/re2.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace orvell::jsvm {

namespace fs = std::filesystem;

Result<std::map<std::string, std::string>> ReadScriptFiles(const std::string& dir, const std::string& pattern) {
  RE2 re(pattern);
  if (!re.ok()) return Fail("invalid files pattern " + pattern + ": " + re.error());
  std::map<std::string, std::string> files;
  std::error_code ec;
  if (!fs::exists(dir, ec)) return files;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (entry.is_directory(ec)) continue;
    std::string name = entry.path().filename().string();
    // PartialMatch accepts the pattern anywhere in the name, so a pattern needs its own ^ and $ to
    // match whole names.
    if (!RE2::PartialMatch(name, re)) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    if (!in) return Fail("read " + entry.path().string() + ": cannot open file");
    std::ostringstream content;
    content << in.rdbuf();
    files[name] = content.str();
  }
  if (ec) return Fail(Error::FromErrno(ec.value()).Wrap("read " + dir));
  return files;
}

}  // namespace orvell::jsvm
