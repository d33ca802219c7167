/*
 * Refuses an enabled S3 block before `local_dir` is used; otherwise that folder goes to the local
 * backend.
 */
#include "core/app_storage.h"

namespace orvell {

Result<std::unique_ptr<filesystem::System>> OpenAppStorage(const std::string& local_dir,
                                                           const settings::S3Config& s3) {
  if (s3.enabled) return Fail("s3 storage is not available yet");
  return filesystem::System::NewLocal(local_dir);
}

}  // namespace orvell
