#pragma once

#include <boost/json/value.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"

namespace orvell::jsvm {

// Templates loaded from files or texts, kept once loaded, and rendered with
// data. The form is small on purpose:
//   {{ .name }}, {{ .user.email }}  a member of the data (dotted path)
//   {{ . }}                          the data itself
//   {{ template "page.html" . }}     another template of the same load, by
//                                    file base name, with the data (or a
//                                    member of it)
// Objects and lists are written as JSON, absent members as nothing. HTML
// templates escape every value they write. Safe for concurrent use.
class TemplateRegistry {
 public:
  struct Set {
    std::vector<std::pair<std::string, std::string>> templates;  // base name, text; the first renders
    bool html = true;
  };

  // The set of `paths` (read once, then kept).
  Result<std::shared_ptr<const Set>> LoadFiles(const std::vector<std::string>& paths, bool html);
  // The set of `texts`, named "0", "1", ... (texts are not kept: they
  // come with every call anyway).
  std::shared_ptr<const Set> LoadTexts(const std::vector<std::string>& texts, bool html);

  static Result<std::string> Render(const Set& set, const boost::json::value& data);

 private:
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<const Set>> cache_;
};

}  // namespace orvell::jsvm
