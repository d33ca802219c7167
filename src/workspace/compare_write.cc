/*
 * Writes a file only if its current state matches the caller's expectation. An expectation of
 * "missing" leads to a create that refuses an existing name; a digest leads to a checked
 * replacement. The replacement swaps the new file with the old one, then inspects what was
 * displaced, and swaps back if that was not the expected content. Temporary files are deleted by a
 * guard, which is disarmed wherever the temporary name may hold someone else's content.
 */
#include "workspace/compare_write.h"

#include <sys/stat.h>

#include <cerrno>

#include <openssl/evp.h>

#include "workspace/file_write.h"
#include "workspace/platform.h"
#include "workspace/safe_open.h"

namespace orvell::workspace {
namespace {

constexpr std::string_view kChangedBefore = "workspace file changed before compare-write";

// Uppercase digits are refused because the digest is later compared as text with the lowercase
// output of Sha256Hex.
bool IsDigest(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// An inode number is unique only within one device, so both are compared.
bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Creates `name` only if nothing has that name. The temporary file moves into
// place with a no-replace rename, so the target never has a second hard link
// and there is no later step that could fail after the target appeared.
Result<void> CreateIfMissing(int dir_fd, const std::string& name, std::string_view content) {
  auto entry = WorkspaceEntryStat(dir_fd, name);
  if (!entry) return Fail(entry.error());
  // Saves writing a temporary file in the plain case; the no-replace rename below is what settles
  // a race.
  if (*entry) return Fail(std::string(kChangedBefore));

  auto temp = WriteWorkspaceTemp(dir_fd, content, false);
  if (!temp) return Fail(temp.error());
  TempFileGuard guard(dir_fd, *temp);
  if (auto moved = platform::RenameNoReplace(dir_fd, temp->c_str(), name.c_str()); !moved) {
    if (moved.error().os_code() == EEXIST) return Fail(std::string(kChangedBefore));
    return Fail(moved.error());
  }
  guard.Disarm();
  FlushDirectory(dir_fd);
  return {};
}

// Example: the target holds A, we write B, and someone stores C just before the switch. After it
// the target is B and the temporary name holds C, which fails the check; the second switch
// restores C and leaves B to be deleted.
Result<void> ReplaceIfUnchanged(int dir_fd, const std::string& name, std::string_view content,
                                std::string_view expected) {
  auto before = ReadWorkspaceRegularAt(dir_fd, name);
  if (!before) return Fail(before.error());
  if (Sha256Hex(before->bytes) != expected) return Fail(std::string(kChangedBefore));

  auto temp = WriteWorkspaceTemp(dir_fd, content, HasExecuteBit(before->status));
  if (!temp) return Fail(temp.error());
  TempFileGuard guard(dir_fd, *temp);

  // The first check may be stale once the temporary file is written. Comparing the file identity
  // also catches a replacement with equal content.
  auto again = ReadWorkspaceRegularAt(dir_fd, name);
  if (!again) return Fail(again.error());
  if (!SameFile(again->status, before->status) || Sha256Hex(again->bytes) != expected)
    return Fail(std::string(kChangedBefore));

  // Remembers our own file's identity and digest, so that a rollback can tell it from a newer
  // write.
  auto ours = ReadWorkspaceRegularAt(dir_fd, *temp);
  if (!ours) return Fail(ours.error());
  std::string ours_digest = Sha256Hex(ours->bytes);

  // An exchange keeps both files, where a plain rename would destroy the displaced one before it
  // could be checked.
  if (auto swapped = platform::ExchangeEntries(dir_fd, temp->c_str(), name.c_str()); !swapped)
    return Fail(swapped.error());

  // The temporary name now holds whatever the switch displaced.
  auto displaced = ReadWorkspaceRegularAt(dir_fd, *temp);
  if (!displaced) {
    // The temporary name holds content that could not be checked, so the guard must not delete it.
    guard.Disarm();
    return Fail(displaced.error().Wrap(
        "compare-write exchanged destination but could not verify displaced content preserved as " + *temp));
  }
  // The displaced file is the expected old version; the armed guard deletes it on return.
  if (SameFile(displaced->status, before->status) && Sha256Hex(displaced->bytes) == expected) {
    FlushDirectory(dir_fd);
    return {};
  }

  // Someone changed the target between the last check and the switch: put
  // their content back.
  if (auto back = platform::ExchangeEntries(dir_fd, temp->c_str(), name.c_str()); !back) {
    guard.Disarm();
    return Fail(back.error().Wrap("workspace file changed at compare-write commit; concurrent content is preserved as " +
                                  *temp + " and rollback failed"));
  }
  auto rolled_back = ReadWorkspaceRegularAt(dir_fd, *temp);
  if (!rolled_back) {
    guard.Disarm();
    return Fail(rolled_back.error().Wrap(
        "workspace file changed during compare-write rollback; rollback output may be preserved as " + *temp));
  }
  // Our own file came back, so the guard may delete it. Otherwise someone replaced it between the
  // two switches, and their file is kept under the temporary name.
  if (SameFile(rolled_back->status, ours->status) && Sha256Hex(rolled_back->bytes) == ours_digest) {
    FlushDirectory(dir_fd);
    return Fail("workspace file changed before compare-write commit");
  }
  guard.Disarm();
  return Fail("workspace file changed during compare-write rollback; newer concurrent content is preserved as " +
              *temp);
}

}  // namespace

std::string Sha256Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: byte 0x3f becomes "3f", so the 32 digest bytes give 64 characters.
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0xF]);
  }
  return hex;
}

Result<void> CompareWriteWorkspaceFile(int dir_fd, const std::string& name, std::string_view content,
                                       std::string_view expected) {
  if (expected == "missing") return CreateIfMissing(dir_fd, name, content);
  if (!IsDigest(expected)) return Fail("compare-write expected value must be a SHA-256 digest or missing");
  return ReplaceIfUnchanged(dir_fd, name, content, expected);
}

}  // namespace orvell::workspace
