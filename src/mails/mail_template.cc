/*
 * Turns a template into a finished subject and HTML page. The caller's placeholders are completed
 * with the application's settings and the record's visible fields, then subject and body are each
 * scanned once against that one map. Field values are escaped while the map is filled, not during
 * replacement, so callers have to escape their own values where needed.
 */
#include "mails/mail_template.h"

#include <array>

namespace orvell {
namespace {

constexpr std::array<std::string_view, 4> kRawTypes = {"autodate", "date", "bool", "number"};

// Looks up the text from each "{" to the next "}", braces included. Without a match only the "{"
// is copied and the scan moves on by one character, so "{a{TOKEN}" still has its {TOKEN} replaced
// and unknown placeholders stay as written.
std::string ReplaceAll(std::string_view text, const MailPlaceholders& placeholders) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '{') {
      auto close = text.find('}', i);
      if (close != std::string_view::npos) {
        auto found = placeholders.find(text.substr(i, close - i + 1));
        if (found != placeholders.end()) {
          out += found->second;
          // Continues behind the placeholder in the source text, so braces inside the inserted
          // value are not scanned.
          i = close + 1;
          continue;
        }
      }
    }
    out.push_back(text[i++]);
  }
  return out;
}

}  // namespace

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      // Each input character is looked at once, so the "&" of a reference just written is not
      // escaped again. Text that already holds "&lt;" does become "&amp;lt;".
      case '&': out += "&amp;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

ResolvedMail ResolveMailTemplate(App& app, const Record& record, const collections::EmailTemplate& tmpl,
                                 MailPlaceholders placeholders) {
  auto settings = app.Settings().Snapshot();
  // try_emplace leaves an existing key alone, which lets the caller's value win.
  placeholders.try_emplace("{APP_NAME}", settings->meta.app_name);
  placeholders.try_emplace("{APP_URL}", settings->meta.app_url);
  for (const auto& field : record.collection()->fields) {
    // A hidden field gets no entry, so its placeholder stays in the mail as literal text instead
    // of revealing the value.
    if (field->hidden()) continue;
    std::string key = "{RECORD:" + field->name() + "}";
    if (placeholders.contains(key)) continue;
    std::string value = FieldValueText(record.Get(field->name()));
    bool raw = std::find(kRawTypes.begin(), kRawTypes.end(), field->Type()) != kRawTypes.end();
    placeholders.emplace(std::move(key), raw ? value : HtmlEscape(value));
  }
  return {ReplaceAll(tmpl.subject, placeholders), MailLayout(ReplaceAll(tmpl.body, placeholders))};
}

std::string MailLayout(std::string_view body) {
  std::string html = R"(<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.0 Strict//EN" "http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd">
<html xmlns="http://www.w3.org/1999/xhtml">
<head>
<meta http-equiv="Content-Type" content="text/html; charset=UTF-8" />
<meta name="viewport" content="width=device-width,initial-scale=1" />
<style type="text/css">
  html, body { padding: 0; margin: 0; border: 0; color: #16161a; background: #fff; font-size: 14px; line-height: 20px; font-family: "Source Sans Pro", sans-serif, emoji; }
  body { padding: 20px 30px; }
  p { display: block; margin: 10px 0; }
  small { font-size: 12px; line-height: 16px; }
  strong { font-weight: bold; }
  em, i { font-style: italic; }
  hr { display: block; height: 1px; border: 0; width: 100%; background: #e1e6ea; margin: 10px 0; }
  a { color: inherit; }
  .hidden { display: none !important; }
  .btn { display: inline-block; vertical-align: top; border: 0; color: #fff; background: #16161a; text-decoration: none !important; outline: 0; font-size: 14px; font-weight: bold; line-height: 40px; min-width: 150px; text-align: center; padding: 0 20px; margin: 5px 0; border-radius: 6px; }
</style>
</head>
<body>
)";
  // Inserted as it is, because `body` is already HTML.
  html += body;
  html += "\n</body>\n</html>\n";
  return html;
}

}  // namespace orvell
