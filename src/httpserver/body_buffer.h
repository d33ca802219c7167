#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/unique_fd.h"

namespace orvell::http {

// A byte buffer that keeps its first `memory_limit` bytes in memory and spills
// everything after them into an anonymous temporary file ("kl_buffer_file_*"
// in the temporary folder, unlinked as soon as it is created so that it
// disappears on every exit path). Writes append; reads run from a cursor that
// Rewind() moves back to the start, so the content can be read many times.
//
// Not safe for concurrent use: the server fills it on one thread before the
// request is handed to a worker, which then owns it.
class BodyBuffer {
 public:
  static constexpr size_t kDefaultMemoryLimit = 16 << 20;

  explicit BodyBuffer(size_t memory_limit = kDefaultMemoryLimit) : memory_limit_(memory_limit) {}
  BodyBuffer(const BodyBuffer&) = delete;
  BodyBuffer& operator=(const BodyBuffer&) = delete;

  Result<void> Write(std::string_view data);
  // Reads up to `size` bytes at the cursor; 0 means the end was reached.
  Result<size_t> Read(char* out, size_t size);
  // Reads everything from the cursor to the end.
  Result<std::string> ReadAll();
  void Rewind() { read_offset_ = 0; }

  uint64_t size() const { return memory_.size() + file_size_; }
  bool spilled() const { return file_.valid(); }
  // Releases the memory and the temporary file; later reads and writes fail.
  void Close();

 private:
  size_t memory_limit_;
  std::string memory_;
  UniqueFd file_;
  uint64_t file_size_ = 0;
  uint64_t read_offset_ = 0;
  bool closed_ = false;
};

}  // namespace orvell::http
