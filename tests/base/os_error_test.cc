/*
 * Checks that OsErrorText gives fixed lower-case texts for errno values, and that an Error keeps
 * its code while Wrap puts context in front.
 */
#include "base/os_error.h"

#include <cerrno>

#include <gtest/gtest.h>

#include "base/error.h"

namespace orvell {
namespace {

TEST(OsErrorTest, TextsAreLowerCaseAndPlatformIndependent) {
  EXPECT_EQ(OsErrorText(ENOENT), "no such file or directory");
  EXPECT_EQ(OsErrorText(ELOOP), "too many levels of symbolic links");
  EXPECT_EQ(OsErrorText(EEXIST), "file exists");
  EXPECT_EQ(OsErrorText(ENOTDIR), "not a directory");
  EXPECT_EQ(OsErrorText(ENOTEMPTY), "directory not empty");
  // A code without a text of its own falls back to its number.
  EXPECT_EQ(OsErrorText(99999), "errno 99999");
}

TEST(OsErrorTest, WrapKeepsTheCauseRecognisable) {
  Error error = Error::FromErrno(ENOENT).Wrap("open workspace parent a").Wrap("outer");
  EXPECT_EQ(error.message(), "outer: open workspace parent a: no such file or directory");
  EXPECT_EQ(error.os_code(), ENOENT);
}

}  // namespace
}  // namespace orvell
