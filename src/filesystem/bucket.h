#pragma once

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "filesystem/driver.h"
#include "filesystem/md5_hasher.h"
#include "filesystem/stream.h"

namespace orvell::filesystem {

// The page token that stands for the first page.
inline constexpr std::string_view kFirstPageToken = "first page";

// The shared state of a bucket, its readers and its writers: the driver and
// the open/closed switch, held shared by every operation.
struct BucketState {
  std::shared_mutex mu;
  bool closed = false;
  std::unique_ptr<Driver> driver;
};

// Reads a byte range of one object. Seek only records the position; the
// next Read reopens the object there, so a range costs only its bytes.
class Reader final : public ReadSeeker {
 public:
  Reader(std::shared_ptr<BucketState> state, Context context, std::string key, int64_t base_offset,
         int64_t length, std::unique_ptr<DriverReader> reader);

  Result<std::size_t> Read(char* buffer, std::size_t size) override;
  // Before the start: fails with "Seek resulted in invalid offset %d, using
  // 0" and moves to 0; past the end: the end.
  Result<int64_t> Seek(int64_t offset, int whence) override;

  const ReaderAttributes& Attributes() const { return attributes_; }
  // The size of the object (not of the range).
  int64_t Size() const { return attributes_.size; }

 private:
  std::shared_ptr<BucketState> state_;
  Context context_;
  std::string key_;
  int64_t base_offset_;
  int64_t length_;  // of the readable window
  int64_t position_ = 0;
  bool reopen_ = false;
  std::unique_ptr<DriverReader> reader_;
  ReaderAttributes attributes_;
};

// Writes one object. Without an explicit content type the first 512 bytes
// are held back to detect it. Nothing is stored unless Close succeeds;
// destroying an unclosed writer drops the write.
class Writer {
 public:
  Writer(std::shared_ptr<BucketState> state, Context context, std::string key, WriterOptions options,
         std::string content_type, bool detect_type);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  Result<void> Write(std::string_view data);
  Result<void> Close();

 private:
  Result<void> OpenDriverWriter(std::string_view content_type);

  std::shared_ptr<BucketState> state_;
  Context context_;
  std::string key_;
  WriterOptions options_;
  std::string content_type_;
  bool detect_type_;
  std::string pending_;  // bytes held back for type detection
  std::unique_ptr<DriverWriter> writer_;
  std::unique_ptr<Md5Hasher> md5_;  // when the expected MD5 is given
  bool closed_ = false;
};

// Keys checked and errors normalised over one driver. Not-found errors carry
// the shared "resource not found"; errors about a key are wrapped as
// "[key: <key>] <cause>". After Close every operation fails with "bucket or
// blob is closed".
class Bucket {
 public:
  explicit Bucket(std::unique_ptr<Driver> driver);
  ~Bucket();
  Bucket(const Bucket&) = delete;
  Bucket& operator=(const Bucket&) = delete;

  Result<filesystem::Attributes> Attributes(const Context& context, std::string_view key);
  // Whether the attributes can be read; "not found" is false, other errors fail.
  Result<bool> Exists(const Context& context, std::string_view key);
  Result<std::unique_ptr<Reader>> NewReader(const Context& context, std::string_view key);
  // `offset` >= 0; `length` < 0 reads to the end.
  Result<std::unique_ptr<Reader>> NewRangeReader(const Context& context, std::string_view key, int64_t offset,
                                                 int64_t length);
  Result<std::unique_ptr<Writer>> NewWriter(const Context& context, std::string_view key,
                                            const WriterOptions& options);
  Result<void> Copy(const Context& context, std::string_view dst_key, std::string_view src_key);
  Result<void> Delete(const Context& context, std::string_view key);
  // Up to `options.page_size` objects (> 0) after `options.page_token`.
  Result<filesystem::ListPage> ListPage(const Context& context, const ListOptions& options);
  // Every object of the listing, page after page.
  Result<std::vector<ListObject>> ListAll(const Context& context, const ListOptions& options);
  Result<void> Close();

  // The driver, for backend-specific checks.
  Driver& driver() { return *state_->driver; }

 private:
  std::shared_ptr<BucketState> state_;
};

}  // namespace orvell::filesystem
