/*
 * Stores a byte stream in memory until a write no longer fits, then in an unlinked temporary file.
 * Logically the file follows the memory part, and one read cursor runs across both. Close() ends
 * all use.
 */
#include "httpserver/body_buffer.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace orvell::http {
namespace {

Result<UniqueFd> CreateSpillFile() {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  std::string pattern = (dir / "kl_buffer_file_XXXXXX").string();
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return FailErrno(errno);
  ::unlink(pattern.c_str());
  return UniqueFd(fd);
}

}  // namespace

Result<void> BodyBuffer::Write(std::string_view data) {
  if (closed_) return Fail("[bufferWithFile.Write] not initialized or already closed");
  // With a limit of 10 and 6 bytes held, a write of 5 goes to the file whole. Later writes follow
  // it there even if they would fit in memory, or the bytes would be out of order.
  if (!file_.valid() && memory_.size() + data.size() <= memory_limit_) {
    memory_.append(data);
    return {};
  }
  if (!file_.valid()) {
    auto file = CreateSpillFile();
    if (!file) return Fail(file.error().Wrap("create body spill file"));
    file_ = std::move(*file);
  }
  while (!data.empty()) {
    // pwrite() may store only part of the data, so each pass continues at the new end.
    ssize_t n = ::pwrite(file_.get(), data.data(), data.size(), static_cast<off_t>(file_size_));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(Error::FromErrno(errno).Wrap("write body spill file"));
    }
    file_size_ += static_cast<uint64_t>(n);
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<size_t> BodyBuffer::Read(char* out, size_t size) {
  if (closed_) return Fail("[bufferWithFile.Read] not initialized or already closed");
  if (size == 0) return 0;
  // One call never crosses from memory into the file, so a short count is not the end. With 6
  // bytes in memory, cursor 8 means file offset 2.
  if (read_offset_ < memory_.size()) {
    size_t n = std::min<uint64_t>(size, memory_.size() - read_offset_);
    memory_.copy(out, n, read_offset_);
    read_offset_ += n;
    return n;
  }
  uint64_t file_offset = read_offset_ - memory_.size();
  if (!file_.valid() || file_offset >= file_size_) return 0;
  size_t want = std::min<uint64_t>(size, file_size_ - file_offset);
  for (;;) {
    ssize_t n = ::pread(file_.get(), out, want, static_cast<off_t>(file_offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(Error::FromErrno(errno).Wrap("read body spill file"));
    read_offset_ += static_cast<uint64_t>(n);
    return static_cast<size_t>(n);
  }
}

Result<std::string> BodyBuffer::ReadAll() {
  std::string all;
  if (read_offset_ < size()) all.reserve(size() - read_offset_);
  char chunk[64 * 1024];
  for (;;) {
    auto n = Read(chunk, sizeof chunk);
    if (!n) return Fail(n.error());
    if (*n == 0) return all;
    all.append(chunk, *n);
  }
}

void BodyBuffer::Close() {
  closed_ = true;
  // Swapping with an empty string frees the capacity, which clear() may keep.
  std::string().swap(memory_);
  file_.reset();
  file_size_ = 0;
  read_offset_ = 0;
}

}  // namespace orvell::http
