/*
 * Runs the capture command against fake displays and decodes what it returns, so the pixels are
 * checked and not just the JSON. The picture comes back as base64 text inside the JSON, or goes to
 * a file whose path is reported instead. Other tests cover the choice of display, format and
 * quality, the failures to capture, encode and write, and the encoders on their own.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/json/serialize.hpp>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "desktop/capture_command.h"
#include "desktop/fake_platform.h"
#include "desktop/image_encoding.h"
#include "image_decode.h"
#include "support/temp_dir.h"

namespace orvell::desktop {
namespace {

using testing_support::DecodeBase64;
using testing_support::DecodeJpeg;
using testing_support::DecodePng;

// Fills the picture with three bytes for each pixel, so `rgb` holds width * height * 3 bytes, the
// size the encoders require.
Image Solid(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  Image image{width, height, {}};
  for (int i = 0; i < width * height; ++i) image.rgb.insert(image.rgb.end(), {r, g, b});
  return image;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

class DesktopCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The displays differ in size and color, so the reported width or a single pixel shows which
    // one was captured.
    platform_.displays = {Solid(4, 3, 200, 10, 10), Solid(6, 5, 10, 200, 10)};
  }

  Outcome Capture(std::vector<std::string> args, CaptureSettings settings = {}) {
    args.insert(args.begin(), "capture");
    return RunCapture(args, platform_, settings);
  }

  FakePlatform platform_;
  orvell::testing::TempDir dir_;
};

TEST_F(DesktopCapture, InlinePngByDefault) {
  Outcome outcome = Capture({});
  ASSERT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.json["w"].as_int64(), 4);
  EXPECT_EQ(outcome.json["h"].as_int64(), 3);
  // Exactly w, h and data: no path is reported when nothing was written.
  EXPECT_EQ(outcome.json.size(), 3u);
  std::string data(outcome.json["data"].as_string());
  EXPECT_EQ(data.find('\n'), std::string::npos);
  auto decoded = DecodePng(DecodeBase64(data));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 4);
  // The last pixel of the 4 by 3 picture, so the rows must have been encoded to the end.
  EXPECT_EQ(decoded->Pixel(3, 2), (std::vector<int>{200, 10, 10}));
}

TEST_F(DesktopCapture, DisplayChoice) {
  struct Case {
    std::vector<std::string> args;
    int width;
  };
  // An index that is out of range, negative, not a number or missing falls back to display 0,
  // which is 4 wide.
  const Case cases[] = {
      {{"--display", "1"}, 6}, {{"--display", "0"}, 4}, {{"--display", "5"}, 4},
      {{"--display", "-1"}, 4}, {{"--display", "one"}, 4}, {{"--display"}, 4},
  };
  for (const Case& c : cases) {
    Outcome outcome = Capture(c.args);
    EXPECT_EQ(outcome.json["w"].as_int64(), c.width) << ::testing::PrintToString(c.args);
  }
}

TEST_F(DesktopCapture, FormatTable) {
  struct Case {
    std::string format;
    bool jpeg;
  };
  // Only the word "jpeg" in any case selects JPEG. Everything else, even "jpg", gives PNG.
  const Case cases[] = {{"jpeg", true}, {"JPEG", true}, {"JpEg", true}, {"jpg", false}, {"png", false}, {"gif", false}};
  for (const Case& c : cases) {
    Outcome outcome = Capture({"--format", c.format});
    std::string bytes = DecodeBase64(outcome.json["data"].as_string());
    // JPEG data starts with the bytes FF D8. The casts matter because a plain char may be signed,
    // and would then never equal 0xFF.
    bool is_jpeg = bytes.size() > 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
                   static_cast<unsigned char>(bytes[1]) == 0xD8;
    EXPECT_EQ(is_jpeg, c.jpeg) << c.format;
    if (c.jpeg) {
      EXPECT_TRUE(DecodeJpeg(bytes)) << c.format;
    } else {
      EXPECT_TRUE(DecodePng(bytes)) << c.format;
    }
  }
}

TEST_F(DesktopCapture, JpegQualityChangesTheEncoding) {
  // A noisy image shows the quality in its size.
  Image noise{64, 64, {}};
  for (int i = 0; i < 64 * 64 * 3; ++i) noise.rgb.push_back(static_cast<std::uint8_t>((i * 7919) % 251));
  platform_.displays = {noise};
  // Measures the decoded bytes, so the sizes compared are those of the JPEG itself and not of its
  // base64 text.
  auto size_at = [&](std::vector<std::string> args) {
    args.insert(args.end(), {"--format", "jpeg"});
    return DecodeBase64(Capture(args).json["data"].as_string()).size();
  };
  std::size_t default_size = size_at({});
  // 60 is the default quality, and text that is not a number falls back to it.
  EXPECT_EQ(size_at({"--quality", "60"}), default_size);
  EXPECT_EQ(size_at({"--quality", "sixty"}), default_size);
  EXPECT_GT(size_at({"--quality", "95"}), default_size);
  EXPECT_LT(size_at({"--quality", "10"}), default_size);
  // Not clamped by the helper: beyond 100 acts as best quality.
  EXPECT_EQ(size_at({"--quality", "250"}), size_at({"--quality", "100"}));
  EXPECT_EQ(size_at({"--quality", "-5"}), size_at({"--quality", "0"}));
}

TEST_F(DesktopCapture, WritesTheFileAndReportsThePathAsGiven) {
  std::filesystem::path out = dir_.path() / "shot.png";
  // The target already exists, so the capture must replace the old contents completely.
  std::ofstream(out) << "old contents";
  Outcome outcome = Capture({"--out", out.string(), "--display", "1"});
  ASSERT_EQ(outcome.status, 0);
  EXPECT_EQ(boost::json::serialize(outcome.json),
            R"({"w":6,"h":5,"path":")" + out.string() + "\"}");
  auto decoded = DecodePng(ReadFile(out));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->Pixel(0, 0), (std::vector<int>{10, 200, 10}));
  // Nothing else is left in the directory.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 1);
}

TEST_F(DesktopCapture, WriteFailures) {
  // Missing parent directories are not created: the write fails, and the message ends with the
  // system's reason in lower case.
  std::string missing = (dir_.path() / "no" / "such" / "shot.png").string();
  Outcome outcome = Capture({"--out", missing});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(boost::json::serialize(outcome.json),
            R"({"error":"failed to write )" + missing + R"(: no such file or directory"})");
  // A directory already has the target name, so the file cannot be put in place. The one entry
  // counted below is this directory.
  std::filesystem::create_directory(dir_.path() / "taken");
  Outcome directory = Capture({"--out", (dir_.path() / "taken").string()});
  EXPECT_EQ(directory.status, 1);
  EXPECT_TRUE(std::string(directory.json["error"].as_string()).starts_with("failed to write "));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 1);  // no temporary left
}

TEST_F(DesktopCapture, NoDisplaysFails) {
  platform_.displays.clear();
  Outcome outcome = Capture({});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(boost::json::serialize(outcome.json),
            "{\"error\":\"screen capture failed \xE2\x80\x94 grant Screen Recording to Yarrin Orvell\"}");
}

TEST_F(DesktopCapture, ImageThatCannotBeEncodedFails) {
  // The capture itself succeeds but yields no pixels, so the message differs from that of a failed
  // capture.
  platform_.displays = {Image{}};
  for (std::string format : {"png", "jpeg"}) {
    Outcome outcome = Capture({"--format", format});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(boost::json::serialize(outcome.json), R"({"error":"failed to encode captured image"})");
  }
}

TEST_F(DesktopCapture, HangingCaptureFailsAfterTheTimeLimit) {
  // With the gate closed the capture does not finish, so the command must give up after 20 ms and
  // report the same error as a failed capture.
  platform_.capture_gate->Close();
  CaptureSettings settings;
  settings.time_limit = std::chrono::milliseconds(20);
  Outcome outcome = Capture({}, settings);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(boost::json::serialize(outcome.json),
            "{\"error\":\"screen capture failed \xE2\x80\x94 grant Screen Recording to Yarrin Orvell\"}");
  // Lets a capture that is still held at the gate go on, so that it does not stay blocked after
  // the test.
  platform_.capture_gate->Open();
}

TEST(DesktopImageEncoding, EmptyImageCannotBeEncoded) {
  EXPECT_FALSE(EncodePng(Image{}));
  // A 2 by 2 picture needs 12 bytes and has 3. The encoder must compare the sizes first, or it
  // would read past the end of the data.
  EXPECT_FALSE(EncodeJpeg(Image{2, 2, {1, 2, 3}}, 0.6));
}

TEST(DesktopImageEncoding, Base64Table) {
  auto encode = [](std::string text) { return EncodeBase64(std::vector<std::uint8_t>(text.begin(), text.end())); };
  EXPECT_EQ(encode(""), "");
  // One leftover byte gives two padding signs, two give one, and a full group of three gives none.
  EXPECT_EQ(encode("f"), "Zg==");
  EXPECT_EQ(encode("fo"), "Zm8=");
  EXPECT_EQ(encode("foo"), "Zm9v");
  EXPECT_EQ(encode("foobar"), "Zm9vYmFy");
  // Bytes above 127 must survive the way through char, and the slashes show the standard alphabet,
  // not the URL one.
  EXPECT_EQ(encode("\xFF\xFE"), "//4=");
}

}  // namespace
}  // namespace orvell::desktop
