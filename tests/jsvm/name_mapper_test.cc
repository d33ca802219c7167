/*
 * Compares MapName with a table of native and script names. A leading run of capitals is lowered
 * up to the one that starts the next word, so URLPath gives urlPath and HTTPServer gives
 * httpServer.
 */
#include "jsvm/name_mapper.h"

#include <gtest/gtest.h>

namespace orvell::jsvm {
namespace {

TEST(JsvmNameMapper, MapsNativeNames) {
  // OAuth2 becomes oauth2 as a whole, yet OAuth2Config becomes oAuth2Config. IDs gives iDs,
  // because the D counts as the start of a word before the small s.
  const std::pair<const char*, const char*> cases[] = {
      {"OAuth2", "oauth2"},           {"ID", "id"},
      {"URL", "url"},                 {"URLPath", "urlPath"},
      {"IDs", "iDs"},                 {"OnRecordCreate", "onRecordCreate"},
      {"Name", "name"},               {"name", "name"},
      {"", ""},                       {"OAuth2Config", "oAuth2Config"},
      {"HTTPServer", "httpServer"},   {"A", "a"},
      {"X_Y", "x_y"},                 {"OnRecordAuthWithOAuth2Request", "onRecordAuthWithOAuth2Request"},
  };
  for (const auto& [native, mapped] : cases) EXPECT_EQ(MapName(native), mapped) << native;
}

}  // namespace
}  // namespace orvell::jsvm
