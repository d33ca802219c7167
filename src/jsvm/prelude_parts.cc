#include <boost/json/serialize.hpp>

#include <string>

#include "jsvm/prelude.h"

namespace orvell::jsvm {

std::span<const PreludePart> PreludeParts() {
  // Each binding group adds its piece here.
  static const std::vector<PreludePart> parts = {
      SecurityPrelude(),
      OsPrelude(),
      ValuesPrelude(),
      HttpPrelude(),
      TemplatePrelude(),
      FilesystemPrelude(),
      AppPrelude(),
      ModelsPrelude(),
      MailsPrelude(),
  };
  return parts;
}

std::string LazyPreludeInstaller(bool hooks) {
  std::string script = "\"use strict\";";
  auto parts = PreludeParts();
  for (size_t i = 0; i < parts.size(); ++i) {
    if (parts[i].hooks_only && !hooks) continue;
    boost::json::array names;
    for (auto name : parts[i].globals) names.emplace_back(name);
    script += "__kl.lazy(" + std::to_string(i) + ", " + boost::json::serialize(names) + ");";
  }
  return script;
}

}  // namespace orvell::jsvm
