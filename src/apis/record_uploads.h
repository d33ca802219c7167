#pragma once

#include <string>
#include <utility>
#include <vector>

#include <boost/json/object.hpp>

#include "apis/request_event.h"
#include "base/error.h"
#include "filesystem/file.h"
#include "records/record.h"

namespace orvell {

// The files of a multipart record request, by file field name.
using RecordUploads = std::vector<std::pair<std::string, std::vector<filesystem::File>>>;

// Adds the files of a multipart request to the submitted `data`: for each
// file field, the files sent under its name, "+name" or "name+" join the
// value under that key by their generated storage names (after the names
// already sent under the plain key), and `data` is folded through the
// record's modifiers again. Other requests are left alone.
Result<RecordUploads> CollectUploads(RequestEvent& event, const Record& record, boost::json::object& data);

// Hands the uploads to `record`, which stores them when it is saved.
void AttachUploads(Record& record, const RecordUploads& uploads);

}  // namespace orvell
