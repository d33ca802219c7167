#pragma once

#include <map>
#include <string>

#include "base/error.h"

namespace orvell::jsvm {

// Every entry of `dir` that is no directory and whose name matches
// `pattern`, with its content, by file name. A missing directory gives none;
// an invalid pattern or an unreadable file fails.
Result<std::map<std::string, std::string>> ReadScriptFiles(const std::string& dir, const std::string& pattern);

}  // namespace orvell::jsvm
