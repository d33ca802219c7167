#pragma once

#include <optional>
#include <string>
#include <vector>

#include "apis/request_event.h"
#include "collections/fields/file_field.h"
#include "hook/event.h"
#include "records/record.h"

namespace orvell {

// A download of a record's file: what will be streamed (`served_path`, a
// storage key) under which name, and why a requested thumbnail is not
// served (`thumb_error`).
struct FileDownloadRequestEvent : Event {
  RequestEvent* request = nullptr;
  CollectionPtr collection;
  RecordPtr record;
  const collections::FileField* file_field = nullptr;
  std::string served_path;
  std::string served_name;
  std::optional<Error> thumb_error;
};

// A file token issued to the authenticated record.
struct FileTokenRequestEvent : Event {
  RequestEvent* request = nullptr;
  RecordPtr record;
  std::string token;
};

// Tagged by the collection's id, then its name.
std::vector<std::string> EventTags(const FileDownloadRequestEvent& event);
std::vector<std::string> EventTags(const FileTokenRequestEvent& event);

}  // namespace orvell
