#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

// Slash-separated path texts with the usual lexical rules of path
// libraries: Clean removes duplicate slashes, "." elements and ".." elements
// that have something to cancel; nothing touches the file system.
namespace orvell::jsvm::path_text {

std::string Clean(std::string_view path);
// The non-empty elements joined by "/" and cleaned; "" when all are empty.
std::string Join(const std::vector<std::string>& elements);
// The last element (trailing slashes dropped); "." for "", "/" for slashes only.
std::string Base(std::string_view path);
// All but the last element, cleaned.
std::string Dir(std::string_view path);
// The suffix from the final "." of the last element, or "".
std::string Ext(std::string_view path);
// The text up to and including the last "/", and the rest.
std::pair<std::string, std::string> Split(std::string_view path);
// The paths of a ":"-separated list; none for "".
std::vector<std::string> SplitList(std::string_view list);
inline bool IsAbs(std::string_view path) { return !path.empty() && path.front() == '/'; }
// A path that joined to `base` gives `target`.
Result<std::string> Rel(std::string_view base, std::string_view target);
// Whether `name` matches the shell pattern `pattern` ("*", "?", "[...]",
// "\\" escapes; "*" and "?" never match "/").
Result<bool> Match(std::string_view pattern, std::string_view name);

}  // namespace orvell::jsvm::path_text
