// The headers of a served stored file.
#include <gtest/gtest.h>

#include "filesystem/serve_headers.h"

namespace orvell::filesystem {
namespace {

std::string Header(const std::vector<std::pair<std::string, std::string>>& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return "<none>";
}

TEST(ServeHeadersTest, DispositionAndType) {
  struct Case {
    std::string key;
    std::string stored_type;
    bool download;
    std::string disposition;
    std::string type;
  };
  // The extension can override the stored type, as with the svg and mjs rows. Images such as png
  // and pdf files are shown inline, the other types here are attachments, and the download flag
  // turns even a png into one.
  const Case cases[] = {
      {"c/r/logo.svg", "text/xml; charset=utf-8", false, "attachment; filename=logo.svg", "image/svg+xml"},
      {"c/r/a.png", "image/png", false, "inline; filename=a.png", "image/png"},
      {"c/r/a.png", "image/png", true, "attachment; filename=a.png", "image/png"},
      {"c/r/doc.pdf", "application/pdf", false, "inline; filename=doc.pdf", "application/pdf"},
      {"c/r/page.html", "text/html; charset=utf-8", false, "attachment; filename=page.html",
       "text/html; charset=utf-8"},
      {"c/r/app.mjs", "text/plain; charset=utf-8", false, "attachment; filename=app.mjs", "text/javascript"},
      {"c/r.d/noext", "text/plain; charset=utf-8", false, "attachment; filename=noext", "text/plain; charset=utf-8"},
  };
  for (const auto& c : cases) {
    // Takes the part after the last slash. The folder "r.d" has a dot, which must not be taken for
    // the extension of "noext".
    std::string name = c.key.substr(c.key.rfind('/') + 1);
    auto headers = ServeHeaders(c.key, c.stored_type, name, c.download);
    EXPECT_EQ(Header(headers, "Content-Disposition"), c.disposition) << c.key;
    EXPECT_EQ(Header(headers, "Content-Type"), c.type) << c.key;
    EXPECT_EQ(Header(headers, "Content-Security-Policy"),
              "default-src 'none'; media-src 'self'; style-src 'unsafe-inline'; sandbox");
    // The times are in seconds: 30 days of caching, then one more day in which a stale copy may be
    // used while it is refreshed.
    EXPECT_EQ(Header(headers, "Cache-Control"), "max-age=2592000, stale-while-revalidate=86400");
  }
}

}  // namespace
}  // namespace orvell::filesystem
