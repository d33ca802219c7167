/*
 * Splits a workspace-relative path at its slashes and refuses it whole if any part could leave the
 * workspace or is malformed.
 */
#include "workspace/paths.h"

#include "workspace/limits.h"

namespace orvell::workspace {

Result<std::vector<std::string>> WorkspaceParts(std::string_view path) {
  if (path.empty() || path.find('\\') != std::string_view::npos || path.front() == '/')
    return Fail("workspace path must be relative");

  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = path.find('/', start);
    parts.emplace_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (parts.size() > kMaxPathComponents) return Fail("workspace path is too deep");
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  for (const auto& part : parts) {
    // Empty parts come from doubled or trailing slashes: "a//b" splits into "a", "" and "b" and is
    // refused, as is "a/".
    if (part.empty() || part == "." || part == ".." || part.size() > kMaxComponentBytes ||
        part.find('\0') != std::string::npos)
      return Fail("unsafe workspace path component: " + part);
  }
  return parts;
}

}  // namespace orvell::workspace
