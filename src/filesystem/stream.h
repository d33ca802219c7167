#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orvell::filesystem {

// A readable, seekable byte stream; closing is destroying it. Read returns 0
// at the end. Seek takes SEEK_SET, SEEK_CUR or SEEK_END and returns the new
// position.
class ReadSeeker {
 public:
  virtual ~ReadSeeker() = default;
  virtual Result<std::size_t> Read(char* buffer, std::size_t size) = 0;
  virtual Result<int64_t> Seek(int64_t offset, int whence) = 0;
};

// A source that can be opened repeatedly, each opening a fresh stream.
class FileReader {
 public:
  virtual ~FileReader() = default;
  virtual Result<std::unique_ptr<ReadSeeker>> Open() const = 0;
};

// Bytes held in memory.
class BytesReader final : public FileReader {
 public:
  explicit BytesReader(std::string bytes) : bytes_(std::make_shared<const std::string>(std::move(bytes))) {}
  Result<std::unique_ptr<ReadSeeker>> Open() const override;

 private:
  std::shared_ptr<const std::string> bytes_;
};

// A file on the local disk, opened read-only at each Open.
class PathReader final : public FileReader {
 public:
  explicit PathReader(std::string path) : path_(std::move(path)) {}
  Result<std::unique_ptr<ReadSeeker>> Open() const override;

 private:
  std::string path_;
};

// Reads `stream` to its end and appends everything to `out`.
Result<void> ReadAll(ReadSeeker& stream, std::string& out);

}  // namespace orvell::filesystem
