#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "base/error.h"
#include "filesystem/types.h"
#include "tools/context.h"

namespace orvell::filesystem {

// A stream over a byte range of one stored object. Read returns 0 at the end.
class DriverReader {
 public:
  virtual ~DriverReader() = default;
  virtual Result<std::size_t> Read(char* buffer, std::size_t size) = 0;
  virtual const ReaderAttributes& Attributes() const = 0;
};

// Receives the bytes of one object. Nothing is visible under the key before
// Close succeeds; Abort (or destroying an unclosed writer) drops the write.
class DriverWriter {
 public:
  virtual ~DriverWriter() = default;
  virtual Result<void> Write(std::string_view data) = 0;
  virtual Result<void> Close() = 0;
  virtual void Abort() = 0;
};

// What one storage backend provides. Keys reach a driver already checked to
// be valid UTF-8.
class Driver {
 public:
  virtual ~Driver() = default;

  // Marks the backend's not-found errors with the shared not-found error.
  virtual Error NormalizeError(const Error& error) const = 0;
  // One page of the listing and the token of the next one.
  virtual Result<ListPage> ListPaged(const Context& context, const ListOptions& options) = 0;
  virtual Result<filesystem::Attributes> Attributes(const Context& context, std::string_view key) = 0;
  // `length` < 0 reads to the end.
  virtual Result<std::unique_ptr<DriverReader>> NewRangeReader(const Context& context, std::string_view key,
                                                               int64_t offset, int64_t length) = 0;
  virtual Result<std::unique_ptr<DriverWriter>> NewTypedWriter(const Context& context, std::string_view key,
                                                               std::string_view content_type,
                                                               const WriterOptions& options) = 0;
  virtual Result<void> Copy(const Context& context, std::string_view dst_key, std::string_view src_key) = 0;
  virtual Result<void> Delete(const Context& context, std::string_view key) = 0;
  virtual Result<void> Close() = 0;
};

}  // namespace orvell::filesystem
