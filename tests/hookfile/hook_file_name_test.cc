/*
 * Checks which names pass as hook files: the name must begin with a letter or digit, end in
 * lower-case ".kl.js" and stay within a length limit.
 */
#include <gtest/gtest.h>

#include "hookfile/hook_file_command.h"

namespace orvell::hookfile {
namespace {

TEST(HookFileNameTest, AcceptsExactlyThePattern) {
  // One letter, 199 dashes and the suffix make 206 characters, the longest name accepted; one more
  // is refused.
  const std::string longest = "a" + std::string(199, '-') + ".kl.js";
  struct Case {
    std::string name;
    bool valid;
  };
  const Case cases[] = {
      {"a.kl.js", true},         {"0_x-y.z.kl.js", true},  {longest, true},
      {"a" + longest, false},    {".kl.js", false},        {"-a.kl.js", false},
      {"_a.kl.js", false},       {".a.kl.js", false},      {"a.kl.ts", false},
      {"a/b.kl.js", false},      {"a b.kl.js", false},     {"a.KL.JS", false},
      {"a.kl.js.bak", false},    {"", false},              {"\xC3\xA9.kl.js", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsHookFileName(c.name), c.valid) << c.name;
}

}  // namespace
}  // namespace orvell::hookfile
