#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/unique_fd.h"
#include "httpserver/body_buffer.h"
#include "httpserver/headers.h"
#include "router/form_values.h"

namespace orvell::router {

// Temporary files created while handling one request; removed with it.
class TempFiles {
 public:
  TempFiles() = default;
  TempFiles(const TempFiles&) = delete;
  TempFiles& operator=(const TempFiles&) = delete;
  ~TempFiles();

  // Creates a new empty file "<prefix>*" in the temporary folder, exclusively.
  Result<std::pair<UniqueFd, std::filesystem::path>> Create(std::string_view prefix);

 private:
  std::vector<std::filesystem::path> paths_;
};

// One file sent in a multipart form.
struct UploadedFile {
  std::string field;         // the form field it was sent under
  std::string filename;      // the base name the client gave
  std::string content_type;  // as sent ("application/octet-stream" when none)
  http::Headers headers;     // the part's header fields
  std::filesystem::path path;  // a temporary file with the content, removed when the request ends
  uint64_t size = 0;
};

struct MultipartForm {
  FormValues values;
  std::vector<UploadedFile> files;
};

// Reads a multipart/form-data body from the start. Plain values are kept in
// memory up to `max_value_bytes` in total; every file goes to a temporary
// file from `temp_files`.
Result<MultipartForm> ParseMultipart(http::BodyBuffer& body, std::string_view boundary, size_t max_value_bytes,
                                     TempFiles& temp_files);

}  // namespace orvell::router
