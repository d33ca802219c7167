/*
 * Tests a body buffer that keeps bytes in memory up to a limit and moves to a file beyond it,
 * while reads return the same bytes either way.
 */
#include "httpserver/body_buffer.h"

#include <gtest/gtest.h>

namespace orvell::http {
namespace {

TEST(BodyBuffer, SpillsToAFileAndRereadsTheSameBytes) {
  BodyBuffer buffer(16 << 20);
  std::string pattern;
  for (int i = 0; i < 256; ++i) pattern += static_cast<char>(i);
  std::string expected;
  while (expected.size() < (20u << 20)) expected += pattern;
  // The 20 MiB pass the limit of 16 MiB partway through the writes. The pieces do not line up with
  // the 256-byte pattern, so lost or swapped bytes show up.
  for (size_t offset = 0; offset < expected.size(); offset += 100000) {
    ASSERT_TRUE(buffer.Write(std::string_view(expected).substr(offset, 100000)));
  }
  EXPECT_TRUE(buffer.spilled());
  EXPECT_EQ(buffer.size(), expected.size());
  auto first = buffer.ReadAll();
  ASSERT_TRUE(first);
  EXPECT_TRUE(*first == expected);
  // Reading moves a position, so a second full read needs the rewind.
  buffer.Rewind();
  auto second = buffer.ReadAll();
  ASSERT_TRUE(second);
  EXPECT_TRUE(*second == expected);
}

TEST(BodyBuffer, SmallBodiesStayInMemory) {
  BodyBuffer buffer(8);
  ASSERT_TRUE(buffer.Write("1234"));
  ASSERT_TRUE(buffer.Write("5678"));
  EXPECT_FALSE(buffer.spilled());
  // Exactly eight bytes still fit; the ninth causes the spill.
  ASSERT_TRUE(buffer.Write("9"));
  EXPECT_TRUE(buffer.spilled());
  char out[3];
  auto n = buffer.Read(out, sizeof out);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(out, *n), "123");
  // ReadAll continues after the three bytes already read.
  EXPECT_EQ(*buffer.ReadAll(), "456789");
}

TEST(BodyBuffer, FailsAfterClose) {
  BodyBuffer buffer;
  ASSERT_TRUE(buffer.Write("x"));
  buffer.Close();
  char out[1];
  EXPECT_EQ(buffer.Read(out, 1).error().message(), "[bufferWithFile.Read] not initialized or already closed");
  EXPECT_EQ(buffer.Write("y").error().message(), "[bufferWithFile.Write] not initialized or already closed");
}

}  // namespace
}  // namespace orvell::http
