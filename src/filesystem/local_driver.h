#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "filesystem/driver.h"

namespace orvell::filesystem {

// The suffix of the sidecar file that holds an object's headers, metadata
// and MD5 beside it.
inline constexpr std::string_view kAttrsExtension = ".attrs";

// Objects as files below one local directory. Keys map to relative paths
// through EscapeKey; a key that would name anything outside the directory
// (an absolute key, a "." or ".." element, a zero byte) is refused. Writes
// go to a temporary file beside the target and are renamed onto it when
// complete, with the sidecar written first.
class LocalDriver final : public Driver {
 public:
  // A driver on `dir`; with `create_dir` a missing directory is created with
  // its parents (mode 0777 before the umask).
  static Result<std::unique_ptr<LocalDriver>> Open(std::string_view dir, bool create_dir);

  const std::string& dir() const { return dir_; }

  Error NormalizeError(const Error& error) const override;
  Result<ListPage> ListPaged(const Context& context, const ListOptions& options) override;
  Result<filesystem::Attributes> Attributes(const Context& context, std::string_view key) override;
  Result<std::unique_ptr<DriverReader>> NewRangeReader(const Context& context, std::string_view key, int64_t offset,
                                                       int64_t length) override;
  Result<std::unique_ptr<DriverWriter>> NewTypedWriter(const Context& context, std::string_view key,
                                                       std::string_view content_type,
                                                       const WriterOptions& options) override;
  Result<void> Copy(const Context& context, std::string_view dst_key, std::string_view src_key) override;
  Result<void> Delete(const Context& context, std::string_view key) override;
  Result<void> Close() override { return {}; }

  // The file path of `key`, or why the key cannot be stored here.
  Result<std::string> PathOf(std::string_view key) const;

 private:
  explicit LocalDriver(std::string dir) : dir_(std::move(dir)) {}

  std::string dir_;  // absolute, without a trailing slash
};

}  // namespace orvell::filesystem
