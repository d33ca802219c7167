/*
 * Passes storage operations to a bucket under the shared context_, and adds what the bucket calls
 * are not given by themselves: a sniffed content type, the original file name as metadata, and the
 * clean-up of emptied folders. Uploads go through a bucket writer, and its Close decides whether
 * they succeeded; a writer destroyed without Close drops the upload. Errors come back as results,
 * except in DeletePrefix, which collects them and carries on.
 */
#include "filesystem/system.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "filesystem/errors.h"
#include "filesystem/file_name.h"
#include "filesystem/local_driver.h"
#include "filesystem/mime_sniff.h"
#include "tools/join_errors.h"

namespace orvell::filesystem {
namespace {

// The stored original name is cut to this many bytes, on a character boundary.
constexpr std::size_t kMaxMetadataNameBytes = 255;
constexpr std::size_t kCopyBufferSize = 64 * 1024;

// The depth of a path, used to order folders: "a/b/c" has two slashes and so three parts.
std::size_t CountParts(std::string_view path) { return std::count(path.begin(), path.end(), '/') + 1; }

}  // namespace

Result<std::unique_ptr<System>> System::NewLocal(std::string_view dir) {
  auto driver = LocalDriver::Open(dir, true);
  if (!driver) return Fail(driver.error());
  // Ownership is nested: the driver moves into the bucket, and the bucket into the system.
  return std::make_unique<System>(std::make_unique<Bucket>(std::move(*driver)));
}

Result<void> System::Close() { return bucket_->Close(); }

Result<bool> System::Exists(std::string_view key) { return bucket_->Exists(context_, key); }

Result<filesystem::Attributes> System::Attributes(std::string_view key) { return bucket_->Attributes(context_, key); }

Result<std::unique_ptr<Reader>> System::GetReader(std::string_view key) { return bucket_->NewReader(context_, key); }

Result<std::unique_ptr<Reader>> System::GetFile(std::string_view key) {
  std::fputs("\x1b[33mDeprecated: Please replace GetFile with GetReader.\x1b[0m\n", stdout);
  return GetReader(key);
}

Result<void> System::Copy(std::string_view src_key, std::string_view dst_key) {
  // The bucket takes the destination first, the reverse of this method's own order.
  return bucket_->Copy(context_, dst_key, src_key);
}

Result<std::vector<ListObject>> System::List(std::string_view prefix) {
  ListOptions options;
  options.prefix = std::string(prefix);
  return bucket_->ListAll(context_, options);
}

Result<void> System::Upload(std::string_view content, std::string_view key) {
  WriterOptions options;
  options.content_type = SniffContentType(content);
  auto writer = bucket_->NewWriter(context_, key, options);
  if (!writer) return Fail(writer.error());
  auto written = (*writer)->Write(content);
  // Close runs only after a successful write. After a failed one, closed is a plain success, so
  // the list below holds just the write error and is never empty when joined.
  auto closed = written ? (*writer)->Close() : Result<void>();
  if (written && closed) return {};
  std::vector<Error> failures;
  if (!written) failures.push_back(written.error());
  if (!closed) failures.push_back(closed.error());
  return Fail(*JoinErrors(failures));
}

Result<void> System::UploadFile(const File& file, std::string_view key) {
  if (!file.reader) return Fail("the file has no reader");
  auto stream = file.reader->Open();
  if (!stream) return Fail(stream.error());
  Metadata metadata;
  // The name is cut on a character boundary, so the stored value may be slightly shorter than the
  // limit.
  metadata[std::string(kOriginalFilenameKey)] = std::string(Utf8Head(file.original_name, kMaxMetadataNameBytes));
  return WriteStream(**stream, key, metadata);
}

Result<void> System::WriteStream(ReadSeeker& stream, std::string_view key, const Metadata& metadata) {
  // The type comes from the first bytes; the upload then starts over from 0.
  std::string head(kSniffLength, '\0');
  std::size_t filled = 0;
  // One Read may deliver less than asked for, so reading repeats until the head is full or a count
  // of 0 marks the end.
  while (filled < head.size()) {
    auto count = stream.Read(head.data() + filled, head.size() - filled);
    if (!count) return Fail(count.error());
    if (*count == 0) break;
    filled += *count;
  }
  // Drops the unused zero padding of a short stream, which the sniffing would otherwise see as
  // content.
  head.resize(filled);
  // Without this the stored object would lack the bytes already read for sniffing.
  if (auto rewound = stream.Seek(0, SEEK_SET); !rewound) return Fail(rewound.error());

  WriterOptions options;
  options.content_type = SniffContentType(head);
  options.metadata = metadata;
  auto writer = bucket_->NewWriter(context_, key, options);
  if (!writer) return Fail(writer.error());
  std::string buffer(kCopyBufferSize, '\0');
  for (;;) {
    auto count = stream.Read(buffer.data(), buffer.size());
    if (!count) return Fail(count.error());  // the unclosed writer drops the upload
    if (*count == 0) break;
    if (auto written = (*writer)->Write(std::string_view(buffer.data(), *count)); !written) return written;
  }
  return (*writer)->Close();
}

Result<void> System::Delete(std::string_view key) { return bucket_->Delete(context_, key); }

std::vector<Error> System::DeletePrefix(std::string_view prefix) {
  // An empty prefix would match every object in the bucket.
  if (prefix.empty()) return {Error("prefix mustn't be empty")};
  std::vector<Error> failures;
  std::set<std::string> dirs;
  bool dir_mode = prefix.back() == '/';
  // The prefix's own folder is queued even if no object is found: "a/b/" adds "a/b".
  if (dir_mode) dirs.insert(std::string(prefix.substr(0, prefix.size() - 1)));

  ListOptions options;
  options.prefix = std::string(prefix);
  auto objects = bucket_->ListAll(context_, options);
  // A failed listing is recorded and treated as an empty one, so the queued folder is still tried
  // below.
  if (!objects) failures.push_back(objects.error());
  for (const auto& object : objects ? *objects : std::vector<ListObject>{}) {
    if (auto deleted = bucket_->Delete(context_, object.key); !deleted) {
      failures.push_back(deleted.error());
      continue;
    }
    if (dir_mode) {
      // Every folder between the object and the prefix's own folder, so
      // that folders holding only folders go as well.
      std::string_view dir = object.key;
      // Stops at the prefix's own folder, which is already queued. With prefix "a/" and key
      // "a/b/c/d.txt", the slashes at 5 and 3 add "a/b/c" and "a/b"; at 1 the test 2 > 2 ends the
      // loop.
      for (std::size_t slash = dir.rfind('/'); slash != std::string_view::npos && slash + 1 > prefix.size();
           slash = dir.rfind('/')) {
        dir = dir.substr(0, slash);
        dirs.insert(std::string(dir));
      }
    }
  }

  // Deepest first, so each directory is empty by the time its turn comes;
  // a directory that still holds something stays.
  std::vector<std::string> ordered(dirs.begin(), dirs.end());
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const std::string& a, const std::string& b) { return CountParts(a) > CountParts(b); });
  for (const auto& dir : ordered) {
    // The result is ignored because a folder may rightly remain, so such errors are not in the
    // returned list. The empty name, which comes from the prefix "/", is skipped.
    if (!dir.empty()) (void)bucket_->Delete(context_, dir);
  }
  return failures;
}

Result<bool> System::IsEmptyDir(std::string_view dir) {
  ListOptions options;
  options.prefix = std::string(dir);
  // The closing slash keeps siblings apart: "images" must not count "images2/x.png".
  if (options.prefix.empty() || options.prefix.back() != '/') options.prefix += '/';
  // One object is enough to prove the folder is not empty.
  options.page_size = 1;
  auto page = bucket_->ListPage(context_, options);
  if (!page) return Fail(page.error());
  return page->objects.empty();
}

}  // namespace orvell::filesystem
