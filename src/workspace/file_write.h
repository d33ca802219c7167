#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace orvell::workspace {

// ".orvell-write-" and 16 random lowercase hexadecimal digits.
Result<std::string> RandomWorkspaceTemp();

// Creates a fresh temporary file beside its target in `dir_fd` with mode
// 0700 or 0600, writes and flushes `content`, and returns its name. On
// failure nothing is left behind.
Result<std::string> WriteWorkspaceTemp(int dir_fd, std::string_view content, bool executable);

// Replaces `name` in `dir_fd` with `content` through a temporary file and a
// rename, so readers see the old or the new content and never a mixture.
// `executable` unset keeps the execute choice of the existing file.
Result<void> WriteWorkspaceFile(int dir_fd, const std::string& name, std::string_view content,
                                std::optional<bool> executable);

// Flushes a directory's entries to disk; errors are deliberately ignored
// because the change itself has already happened.
void FlushDirectory(int dir_fd);

// Removes a temporary name on every exit path unless disarmed.
class TempFileGuard {
 public:
  TempFileGuard(int dir_fd, std::string name) : dir_fd_(dir_fd), name_(std::move(name)) {}
  TempFileGuard(const TempFileGuard&) = delete;
  TempFileGuard& operator=(const TempFileGuard&) = delete;
  ~TempFileGuard();
  void Disarm() { armed_ = false; }
  const std::string& name() const { return name_; }

 private:
  int dir_fd_;
  std::string name_;
  bool armed_ = true;
};

}  // namespace orvell::workspace
