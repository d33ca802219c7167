/*
 * Provides seekable streams over memory and over file descriptors, plus a helper that drains
 * either kind. Each Open returns a stream with its own position, so several readers of one source
 * do not disturb each other.
 */
#include "filesystem/stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/unique_fd.h"

namespace orvell::filesystem {
namespace {

class MemoryStream final : public ReadSeeker {
 public:
  explicit MemoryStream(std::shared_ptr<const std::string> bytes) : bytes_(std::move(bytes)) {}

  Result<std::size_t> Read(char* buffer, std::size_t size) override {
    // Seek may leave the position past the end, and this test keeps the subtraction below from
    // wrapping. With 10 bytes, position 8 and size 4, the read returns 2.
    if (position_ >= bytes_->size()) return 0;
    std::size_t count = std::min(size, bytes_->size() - position_);
    std::memcpy(buffer, bytes_->data() + position_, count);
    position_ += count;
    return count;
  }

  Result<int64_t> Seek(int64_t offset, int whence) override {
    int64_t base = whence == SEEK_CUR ? static_cast<int64_t>(position_)
                   : whence == SEEK_END ? static_cast<int64_t>(bytes_->size())
                                        : 0;
    // A refused seek leaves the position as it was. A whence other than SEEK_CUR or SEEK_END
    // counts from the start.
    if (base + offset < 0) return Fail("seek: negative position");
    position_ = static_cast<std::size_t>(base + offset);
    return static_cast<int64_t>(position_);
  }

 private:
  // Shared with the BytesReader, so the stream stays valid after the reader is gone.
  std::shared_ptr<const std::string> bytes_;
  std::size_t position_ = 0;
};

class FdStream final : public ReadSeeker {
 public:
  explicit FdStream(UniqueFd fd) : fd_(std::move(fd)) {}

  Result<std::size_t> Read(char* buffer, std::size_t size) override {
    for (;;) {
      ssize_t count = ::read(fd_.get(), buffer, size);
      if (count >= 0) return static_cast<std::size_t>(count);
      // A read interrupted by a signal before any data arrived is simply repeated.
      if (errno != EINTR) return FailErrno(errno);
    }
  }

  Result<int64_t> Seek(int64_t offset, int whence) override {
    off_t position = ::lseek(fd_.get(), offset, whence);
    if (position < 0) return FailErrno(errno);
    return static_cast<int64_t>(position);
  }

 private:
  UniqueFd fd_;
};

}  // namespace

Result<std::unique_ptr<ReadSeeker>> BytesReader::Open() const { return std::make_unique<MemoryStream>(bytes_); }

Result<std::unique_ptr<ReadSeeker>> PathReader::Open() const {
  UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return Fail(Error::FromErrno(errno).Wrap("open " + path_));
  return std::make_unique<FdStream>(std::move(fd));
}

// Starts at the stream's current position. On failure, out keeps whatever was appended before the
// error.
Result<void> ReadAll(ReadSeeker& stream, std::string& out) {
  char buffer[32 * 1024];
  for (;;) {
    auto count = stream.Read(buffer, sizeof buffer);
    if (!count) return Fail(count.error());
    if (*count == 0) return {};
    out.append(buffer, *count);
  }
}

}  // namespace orvell::filesystem
