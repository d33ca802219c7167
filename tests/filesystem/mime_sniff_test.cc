// Content-type detection and media-type formatting.
#include <gtest/gtest.h>

#include "filesystem/mime_sniff.h"

namespace orvell::filesystem {
namespace {

using namespace std::string_literals;

TEST(MimeSniffTest, Signatures) {
  struct Case {
    std::string data;
    std::string type;
  };
  // Leading blanks before a tag are skipped. "<pre>" begins like "<p>" but the tag name goes on,
  // so it stays plain text. The mp4 literal is split in two because a hex escape takes in every
  // hex digit that follows, and the "f" of "ftyp" would become part of \x18.
  const Case cases[] = {
      {"\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s, "image/png"},
      {"\xFF\xD8\xFF\xE0\0\x10JFIF"s, "image/jpeg"},
      {"GIF89a\x01\0"s, "image/gif"},
      {"RIFF\x10\0\0\0WEBPVP8 "s, "image/webp"},
      {"%PDF-1.7\n"s, "application/pdf"},
      {"  <!DOCTYPE html><html>"s, "text/html; charset=utf-8"},
      {"<p>hi</p>"s, "text/html; charset=utf-8"},
      {"<pre>not a known tag"s, "text/plain; charset=utf-8"},
      {"<?xml version=\"1.0\"?>"s, "text/xml; charset=utf-8"},
      {"PK\x03\x04\x14\0"s, "application/zip"},
      {"\x1F\x8B\x08\0"s, "application/x-gzip"},
      {"ID3\x04\0"s, "audio/mpeg"},
      {"\0\0\0\x18" "ftypmp42\0\0\0\0mp42isom"s, "video/mp4"},
      {"hello world\n"s, "text/plain; charset=utf-8"},
      {""s, "text/plain; charset=utf-8"},
      {"\x01\x02\x03 binary"s, "application/octet-stream"},
      {"\xEF\xBB\xBFtext"s, "text/plain; charset=utf-8"},
  };
  for (const auto& c : cases) EXPECT_EQ(SniffContentType(c.data), c.type) << c.data;
}

TEST(MimeSniffTest, LooksOnlyAtTheFirst512Bytes) {
  std::string data(600, 'a');
  // Within the first 512 bytes this control byte would make the data binary; at index 550 it is
  // not seen.
  data[550] = '\x01';
  EXPECT_EQ(SniffContentType(data), "text/plain; charset=utf-8");
}

TEST(MimeSniffTest, FormatMediaType) {
  EXPECT_EQ(*FormatMediaType("Text/HTML; Charset=UTF-8"), "text/html; charset=UTF-8");
  EXPECT_EQ(*FormatMediaType("image/png"), "image/png");
  // Parameters come out sorted by name, and a value with a space keeps its quotes.
  EXPECT_EQ(*FormatMediaType("text/plain; b=\"x y\"; a=1"), "text/plain; a=1; b=\"x y\"");
  // In order: nothing, no slash, no subtype, a parameter without a value, and an unquoted space in
  // a value.
  for (std::string_view bad : {"", "png", "image/", "image/png; x", "a/b; k=v w"}) {
    EXPECT_FALSE(FormatMediaType(bad)) << bad;
  }
}

}  // namespace
}  // namespace orvell::filesystem
