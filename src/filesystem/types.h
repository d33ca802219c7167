#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace orvell::filesystem {

using TimePoint = std::chrono::system_clock::time_point;
using Metadata = std::map<std::string, std::string>;

// The stored attributes of one object.
struct Attributes {
  std::string cache_control;
  std::string content_disposition;
  std::string content_encoding;
  std::string content_language;
  std::string content_type;
  Metadata metadata;  // keys lower-case
  TimePoint create_time;
  TimePoint mod_time;
  int64_t size = 0;
  std::string md5;  // the 16 raw digest bytes, or empty
  std::string etag;
};

// One entry of a listing; `is_dir` marks a collapsed common prefix.
struct ListObject {
  std::string key;
  TimePoint mod_time;
  int64_t size = 0;
  std::string md5;
  bool is_dir = false;
};

// What a reader knows about the object it reads.
struct ReaderAttributes {
  std::string content_type;
  TimePoint mod_time;
  int64_t size = 0;
};

struct WriterOptions {
  int buffer_size = 0;      // S3: the multipart part size
  int max_concurrency = 0;  // S3: parallel part uploads
  std::string cache_control;
  std::string content_disposition;
  std::string content_encoding;
  std::string content_language;
  std::string content_type;
  bool disable_content_type_detection = false;
  std::string content_md5;  // expected raw MD5 of the whole content, or empty
  Metadata metadata;
};

struct ListOptions {
  std::string prefix;
  std::string delimiter;
  int page_size = 0;
  std::string page_token;  // opaque; empty for the first page
};

struct ListPage {
  std::vector<ListObject> objects;
  std::string next_page_token;  // empty on the last page
};

}  // namespace orvell::filesystem
