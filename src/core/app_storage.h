#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "filesystem/system.h"
#include "settings/settings_record.h"

namespace orvell {

// The names of the application's local storage folders inside the data
// directory: record files and backup archives.
inline constexpr std::string_view kLocalStorageDirName = "storage";
inline constexpr std::string_view kLocalBackupsDirName = "backups";

// A storage facade for one use: the local folder `local_dir` (created when
// missing), or, when the `s3` block is enabled, S3 storage, which this build
// does not provide yet ("s3 storage is not available yet").
Result<std::unique_ptr<filesystem::System>> OpenAppStorage(const std::string& local_dir,
                                                           const settings::S3Config& s3);

}  // namespace orvell
