// Thumbnail sizes, and the two ways a thumbnail must fail without leaving
// anything under its key: a write that breaks off, and an original whose
// pixel count is over the budget.
#include <vips/vips.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "filesystem/local_driver.h"
#include "filesystem/system.h"
#include "filesystem/thumbnail.h"
#include "support/temp_dir.h"

namespace orvell::filesystem {
namespace {

// Encodes an all-black image in memory, so the tests need no image files. The library has to be
// initialised before the first vips call. EXPECT_TRUE is used because the ASSERT macros return
// without a value and so cannot compile in a function returning a string.
std::string Png(int width, int height) {
  EXPECT_TRUE(InitImageLibrary());
  VipsImage* image = nullptr;
  // The vips call takes optional arguments as name and value pairs, and the closing nullptr ends
  // that list. Three bands give a colour image instead of the default single band.
  vips_black(&image, width, height, "bands", 3, nullptr);
  void* buffer = nullptr;
  size_t size = 0;
  vips_image_write_to_buffer(image, ".png", &buffer, &size, nullptr);
  // The explicit size matters because PNG data contains zero bytes. The string takes its own copy,
  // so the buffer vips allocated can be freed straight after.
  std::string out(static_cast<const char*>(buffer), size);
  g_free(buffer);
  g_object_unref(image);
  return out;
}

// A writer that takes `allowed` bytes and then fails, as a full disk or a
// dropped connection would.
class BreakingWriter final : public DriverWriter {
 public:
  BreakingWriter(std::unique_ptr<DriverWriter> inner, std::size_t allowed, bool& aborted)
      : inner_(std::move(inner)), allowed_(allowed), aborted_(aborted) {}
  Result<void> Write(std::string_view data) override {
    // With 16 bytes allowed, a write of 10 leaves 6. A second write of 10 then passes on its first
    // 6 bytes and fails, so the inner writer is left holding a real partial file. From there on
    // every non-empty write fails.
    if (data.size() > allowed_) {
      (void)inner_->Write(data.substr(0, allowed_));
      allowed_ = 0;
      return Fail("no space left on device");
    }
    allowed_ -= data.size();
    return inner_->Write(data);
  }
  // Still forwarded after a failed write, so discarding the partial data depends on the caller
  // choosing Abort over Close.
  Result<void> Close() override { return inner_->Close(); }
  void Abort() override {
    aborted_ = true;
    inner_->Abort();
  }

 private:
  std::unique_ptr<DriverWriter> inner_;
  std::size_t allowed_;
  // Refers to the test's own variable, so the result can be read after the writer is gone. That
  // variable must outlive the writer.
  bool& aborted_;
};

// The local driver, with writers of keys under "thumbs" breaking off.
class BreakingDriver final : public Driver {
 public:
  BreakingDriver(std::unique_ptr<LocalDriver> local, bool& aborted) : local_(std::move(local)), aborted_(aborted) {}
  Error NormalizeError(const Error& error) const override { return local_->NormalizeError(error); }
  Result<ListPage> ListPaged(const Context& c, const ListOptions& o) override { return local_->ListPaged(c, o); }
  Result<filesystem::Attributes> Attributes(const Context& c, std::string_view key) override {
    return local_->Attributes(c, key);
  }
  Result<std::unique_ptr<DriverReader>> NewRangeReader(const Context& c, std::string_view key, int64_t offset,
                                                       int64_t length) override {
    return local_->NewRangeReader(c, key, offset, length);
  }
  Result<std::unique_ptr<DriverWriter>> NewTypedWriter(const Context& c, std::string_view key,
                                                       std::string_view type, const WriterOptions& o) override {
    auto writer = local_->NewTypedWriter(c, key, type, o);
    // A failed open is returned as it is. The match is on "thumbs" anywhere in the key, so
    // originals must be stored under keys without it.
    if (!writer || key.find("thumbs") == std::string_view::npos) return writer;
    // Any PNG is longer than 16 bytes, since its signature and header chunk alone take 33, so a
    // thumbnail write is sure to break off.
    return std::make_unique<BreakingWriter>(std::move(*writer), 16, aborted_);
  }
  Result<void> Copy(const Context& c, std::string_view dst, std::string_view src) override {
    return local_->Copy(c, dst, src);
  }
  Result<void> Delete(const Context& c, std::string_view key) override { return local_->Delete(c, key); }
  Result<void> Close() override { return local_->Close(); }

 private:
  std::unique_ptr<LocalDriver> local_;
  bool& aborted_;
};

TEST(ThumbSizeTest, Forms) {
  struct Case {
    std::string size;
    int width, height;
    char mode;
  };
  // One side may be zero, and a size without a suffix letter has mode 0.
  std::vector<Case> good = {{"100x100", 100, 100, 0}, {"0x50", 0, 50, 0},   {"50x0", 50, 0, 0},
                            {"10x20t", 10, 20, 't'},  {"10x20b", 10, 20, 'b'}, {"10x20f", 10, 20, 'f'}};
  for (const auto& c : good) {
    auto parsed = ParseThumbSize(c.size);
    ASSERT_TRUE(parsed) << c.size;
    EXPECT_EQ(parsed->width, c.width);
    EXPECT_EQ(parsed->height, c.height);
    EXPECT_EQ(parsed->mode, c.mode);
  }
  // The last entry is well formed but too big for a 32-bit integer, and must give the same format
  // message.
  for (std::string bad : {"100", "x100", "100x", "10x10x", "-1x10", "10x10c", "ax10", "99999999999x1"}) {
    auto parsed = ParseThumbSize(bad);
    ASSERT_FALSE(parsed) << bad;
    EXPECT_EQ(parsed.error().message(), "thumb size must be in WxH, WxHt, WxHb or WxHf format") << bad;
  }
  // These match the format, so they get a message of their own, with or without a suffix.
  for (std::string zero : {"0x0", "0x0t", "0x0f"}) {
    auto parsed = ParseThumbSize(zero);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message(), "thumb width and height cannot be zero at the same time");
  }
}

TEST(CreateThumbTest, AWriteThatBreaksOffPublishesNothing) {
  testing::TempDir dir;
  auto local = LocalDriver::Open(dir.path().string(), true);
  ASSERT_TRUE(local);
  // Declared before the system so that it is destroyed after it, because the driver and its
  // writers keep a reference.
  bool aborted = false;
  System system(std::make_unique<Bucket>(std::make_unique<BreakingDriver>(std::move(*local), aborted)));
  ASSERT_TRUE(system.Upload(Png(300, 200), "c/r/a.png"));

  auto made = system.Exists("c/r/thumbs_a.png/100x100_a.png");
  ASSERT_TRUE(made);
  EXPECT_FALSE(*made);
  auto created = CreateThumb(system, "c/r/a.png", "c/r/thumbs_a.png/100x100_a.png", "100x100");
  ASSERT_FALSE(created);
  // Shows that the failure came after a thumbnail writer was opened, and that the writer was
  // explicitly aborted.
  EXPECT_TRUE(aborted);
  auto exists = system.Exists("c/r/thumbs_a.png/100x100_a.png");
  ASSERT_TRUE(exists);
  EXPECT_FALSE(*exists) << "a partial thumbnail became visible";
  // No temporary file is left behind either.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
  }
}

TEST(CreateThumbTest, OriginalsOverThePixelBudgetAreNotDecoded) {
  testing::TempDir dir;
  auto system = System::NewLocal(dir.path().string());
  ASSERT_TRUE(system);
  // 400 by 300 is 120,000 pixels, which lies between the two budgets used below, 100,000 and
  // 200,000.
  ASSERT_TRUE((*system)->Upload(Png(400, 300), "c/r/big.png"));
  auto refused = CreateThumb(**system, "c/r/big.png", "c/r/thumbs_big.png/100x100_big.png", "100x100", 100'000);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), kThumbTooLargeMessage);
  EXPECT_FALSE(*(*system)->Exists("c/r/thumbs_big.png/100x100_big.png"));
  // Within the budget the same original works.
  EXPECT_TRUE(CreateThumb(**system, "c/r/big.png", "c/r/thumbs_big.png/100x100_big.png", "100x100", 200'000));
  EXPECT_TRUE(*(*system)->Exists("c/r/thumbs_big.png/100x100_big.png"));
}

}  // namespace
}  // namespace orvell::filesystem
