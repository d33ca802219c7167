#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/error.h"
#include "collections/collection.h"
#include "core/app.h"
#include "records/record.h"

namespace orvell {

// Placeholder ("{TOKEN}") to value.
using MailPlaceholders = std::map<std::string, std::string, std::less<>>;

struct ResolvedMail {
  std::string subject;
  std::string html;
};

// `text` with & ' < > " as HTML character references.
std::string HtmlEscape(std::string_view text);

// Fills a record mail template: {APP_NAME} and {APP_URL} from the settings
// and one {RECORD:name} per visible field of the record's collection
// (HTML-escaped except for autodate, date, bool and number fields) join the
// caller's placeholders, which win. Every placeholder in the subject and the
// body is replaced in one pass, so replaced values are never read again;
// the body goes into the mail layout.
ResolvedMail ResolveMailTemplate(App& app, const Record& record, const collections::EmailTemplate& tmpl,
                                 MailPlaceholders placeholders);

// The mail layout with `body` in its body element.
std::string MailLayout(std::string_view body);

}  // namespace orvell
