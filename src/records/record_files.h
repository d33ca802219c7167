#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "collections/fields/file_field.h"
#include "core/app.h"
#include "records/record.h"
#include "tools/context.h"

namespace orvell {

// The save lifecycle of a file field around the record action `action`:
// uploads before the database write (removed again when the write fails),
// deletion of replaced files only after commit, and clean-up of the new
// files when the save or its transaction fails.
Result<void> InterceptFileField(const collections::FileField& field, const Context& context, App& app, Record& record,
                                std::string_view action, const std::function<Result<void>()>& next);

// Deletes the files `names` of `record` and their thumbnails; "not found"
// counts as deleted. Returns the names that could not be deleted, with the
// error when there are any.
struct FileDeletion {
  std::vector<std::string> remaining;
  std::optional<Error> error;
};
FileDeletion DeleteRecordFiles(App& app, const Record& record, const std::vector<std::string>& names);

}  // namespace orvell
