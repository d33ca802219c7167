/*
 * Checks how a workspace path is split into components and which paths are refused. The depth and
 * name-length limits are tested from both sides: 64 components and 200 characters pass, 65 and 201
 * do not.
 */
#include "workspace/paths.h"

#include <gtest/gtest.h>

namespace orvell::workspace {
namespace {

// The separator precedes each part except the first: Repeat("a", 3) gives a/a/a, so count equals
// the number of components.
std::string Repeat(const std::string& part, std::size_t count, const std::string& separator = "/") {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += (i ? separator : "") + part;
  return out;
}

TEST(WorkspacePartsTest, RefusesEverythingThatCouldLeaveOrNameTheRoot) {
  struct Case {
    std::string path;
    std::string error;
  };
  // A trailing or doubled slash yields an empty component, so those messages end right after the
  // colon. The a\0b strings carry explicit lengths, 3 and 33 + 3 = 36, because construction from a
  // plain literal would stop at the NUL.
  const Case cases[] = {
      {"", "workspace path must be relative"},
      {"/a", "workspace path must be relative"},
      {"a\\b", "workspace path must be relative"},
      {"a//b", "unsafe workspace path component: "},
      {"a/", "unsafe workspace path component: "},
      {"./a", "unsafe workspace path component: ."},
      {".", "unsafe workspace path component: ."},
      {"a/../b", "unsafe workspace path component: .."},
      {std::string("a\0b", 3), std::string("unsafe workspace path component: a\0b", 36)},
      {std::string(201, 'x'), "unsafe workspace path component: " + std::string(201, 'x')},
      {Repeat("a", 65), "workspace path is too deep"},
      // Depth is checked before the components: 65 bad components still count as too deep.
      {Repeat("..", 65), "workspace path is too deep"},
  };
  for (const auto& c : cases) {
    auto parts = WorkspaceParts(c.path);
    ASSERT_FALSE(parts) << c.path;
    EXPECT_EQ(parts.error().message(), c.error) << c.path;
  }
}

TEST(WorkspacePartsTest, AcceptsTheLimits) {
  auto deep = WorkspaceParts(Repeat("a", 64));
  ASSERT_TRUE(deep);
  EXPECT_EQ(deep->size(), 64u);
  auto long_name = WorkspaceParts(std::string(200, 'x'));
  ASSERT_TRUE(long_name);
  // Leading dots alone are no reason to refuse a name: .hidden and ..x differ from the refused .
  // and .. components.
  auto plain = WorkspaceParts("src/.hidden/..x/main.cc");
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, (std::vector<std::string>{"src", ".hidden", "..x", "main.cc"}));
}

}  // namespace
}  // namespace orvell::workspace
