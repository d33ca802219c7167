#include "apis/record_uploads.h"

#include <algorithm>

#include <boost/json.hpp>

#include "collections/fields/file_field.h"
#include "filesystem/file_name.h"
#include "router/media_type.h"

namespace orvell {

Result<RecordUploads> CollectUploads(RequestEvent& event, const Record& record, boost::json::object& data) {
  RecordUploads uploads;
  router::MediaType media;
  if (!router::ParseMediaType(event.request().headers.Get("Content-Type"), media) ||
      media.type != "multipart/form-data") {
    return uploads;
  }
  bool changed = false;
  for (const auto& field : record.collection()->fields) {
    if (dynamic_cast<const collections::FileField*>(field.get()) == nullptr) continue;
    const std::string& name = field->name();
    for (const std::string& key : {name, "+" + name, name + "+"}) {
      auto sent = event.FindUploadedFiles(key);
      if (!sent) continue;  // nothing under this key
      boost::json::array value;
      if (key == name) {
        // The names already submitted under the plain key come first.
        if (auto found = data.find(key); found != data.end()) {
          auto add = [&value](const boost::json::value& item) {
            if (!item.is_string() || item.as_string().empty()) return;
            if (std::find(value.begin(), value.end(), item) == value.end()) value.push_back(item);
          };
          if (found->value().is_array()) {
            for (const auto& item : found->value().as_array()) add(item);
          } else {
            add(found->value());
          }
        }
      }
      std::vector<filesystem::File> files;
      for (const auto& upload : *sent) {
        auto file = filesystem::NewFileFromPath(upload.path.string(), upload.filename);
        if (!file) return Fail(file.error().Wrap("read uploaded file"));
        value.emplace_back(file->name);
        files.push_back(std::move(*file));
      }
      data[key] = std::move(value);
      uploads.emplace_back(name, std::move(files));
      changed = true;
    }
  }
  if (changed) data = record.ReplaceModifiers(data);
  return uploads;
}

void AttachUploads(Record& record, const RecordUploads& uploads) {
  for (const auto& [field, files] : uploads) {
    auto scratch = record.GetFileScratch(field);
    scratch.pending.insert(scratch.pending.end(), files.begin(), files.end());
    record.SetFileScratch(field, std::move(scratch));
  }
}

}  // namespace orvell
