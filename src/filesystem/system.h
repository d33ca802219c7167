#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "filesystem/bucket.h"
#include "filesystem/file.h"

namespace orvell::filesystem {

// The stored metadata key of the client's file name.
inline constexpr std::string_view kOriginalFilenameKey = "original-filename";

// The storage facade the application builds for each use: record files,
// thumbnails and backups. Every operation runs under the facade's context.
class System {
 public:
  // A facade over a local directory, created with its parents when missing.
  static Result<std::unique_ptr<System>> NewLocal(std::string_view dir);

  explicit System(std::unique_ptr<Bucket> bucket) : bucket_(std::move(bucket)) {}

  // Replaces the context of later operations (default: never cancelled).
  void SetContext(Context context) { context_ = std::move(context); }
  Result<void> Close();

  Result<bool> Exists(std::string_view key);
  Result<filesystem::Attributes> Attributes(std::string_view key);
  Result<std::unique_ptr<Reader>> GetReader(std::string_view key);
  // The old name of GetReader; prints a deprecation notice first.
  Result<std::unique_ptr<Reader>> GetFile(std::string_view key);
  Result<void> Copy(std::string_view src_key, std::string_view dst_key);
  // Every object whose key starts with `prefix`.
  Result<std::vector<ListObject>> List(std::string_view prefix);
  // Stores `content` with its detected content type.
  Result<void> Upload(std::string_view content, std::string_view key);
  // Stores the file's content with its detected content type and the
  // metadata "original-filename" (the first 255 bytes of the original name).
  Result<void> UploadFile(const File& file, std::string_view key);
  Result<void> Delete(std::string_view key);
  // Deletes every object under `prefix`; with a trailing "/" the emptied
  // directories go too, deepest first. Returns the failures.
  std::vector<Error> DeletePrefix(std::string_view prefix);
  // Whether no object has the prefix `dir` + "/".
  Result<bool> IsEmptyDir(std::string_view dir);

  Bucket& bucket() { return *bucket_; }
  const Context& context() const { return context_; }

 private:
  Result<void> WriteStream(ReadSeeker& stream, std::string_view key, const Metadata& metadata);

  std::unique_ptr<Bucket> bucket_;
  Context context_;
};

}  // namespace orvell::filesystem
