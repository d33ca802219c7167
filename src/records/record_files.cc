/*
 * Keeps the files of a record's file field in step with its database row through the stages of a
 * save. InterceptFileField picks the stage by action name: Execute uploads pending files and then
 * lets the row be written, AfterSuccess deletes what the new value no longer names, and
 * AfterFailure removes what was uploaded. The stages pass state on through the field's FileScratch
 * on the record; each works on a copy and has to store it back for the next stage to see the
 * changes. Deletions by name go through DeleteRecordFiles.
 */
#include "records/record_files.h"

#include <algorithm>

#include <fmt/format.h>

#include "collections/fields/file_value.h"
#include "filesystem/errors.h"
#include "filesystem/system.h"
#include "tools/join_errors.h"

namespace orvell {
namespace {

using collections::FileScratch;

// Reads the current value, not the loaded one, so a call made after next() also sees changes made
// during the write.
std::vector<std::string> ValueNames(const Record& record, const std::string& field) {
  return collections::file_value::Names(collections::file_value::FromValue(record.GetRaw(field)));
}

bool Contains(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::vector<std::string> NamesOf(const std::vector<filesystem::File>& files) {
  std::vector<std::string> names;
  for (const auto& file : files) names.push_back(file.name);
  return names;
}

std::string JoinNames(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) out += (out.empty() ? "" : ", ") + name;
  return out;
}

// Uploads the pending files that are in the value. On a failure the files of
// this call that did reach the storage are deleted again.
Result<std::vector<filesystem::File>> UploadPending(App& app, Record& record, const std::string& field,
                                                    const std::vector<filesystem::File>& pending) {
  // A pending file whose name has since left the value is not uploaded: with a.png and b.png
  // pending and a value naming only b.png, wanted holds b.png alone.
  std::vector<std::string> names = ValueNames(record, field);
  std::vector<filesystem::File> wanted;
  for (const auto& file : pending) {
    if (Contains(names, file.name)) wanted.push_back(file);
  }
  // Returning before the id and storage checks lets a save without new files go through even when
  // the record has no id or the storage can't be opened.
  if (wanted.empty()) return wanted;
  if (record.id().empty()) return Fail("uploading files requires the record to have a valid nonempty id");
  auto storage = app.NewFilesystem();
  if (!storage) return Fail(storage.error());
  std::string base = record.BaseFilesPath();
  std::vector<filesystem::File> uploaded;
  std::vector<Error> failures;
  // One failed upload does not end the loop, so the joined error names every file that failed.
  for (const auto& file : wanted) {
    if (auto stored = (*storage)->UploadFile(file, base + "/" + file.name); !stored) {
      failures.push_back(stored.error().Wrap(fmt::format("\"{}\"", file.name)));
    } else {
      uploaded.push_back(file);
    }
  }
  if (!failures.empty()) {
    for (const auto& file : uploaded) (void)(*storage)->Delete(base + "/" + file.name);
    (void)(*storage)->Close();
    return Fail(JoinErrors(failures)->Wrap("failed to upload all files"));
  }
  (void)(*storage)->Close();
  return uploaded;
}

// Wraps the database write. Uploads come first, so no row is written naming a file that failed to
// arrive. Old files are only noted in to_delete, because the transaction can still roll back after
// this returns. The changed scratch is stored only when the write succeeds, so after a failed
// write the record keeps its pending files for another attempt.
Result<void> Execute(const collections::FileField& field, App& app, Record& record,
                     const std::function<Result<void>()>& next) {
  const std::string& name = field.name();
  FileScratch scratch = record.GetFileScratch(name);
  // What the stored record holds now (the record was loaded from it).
  std::vector<std::string> old_names =
      collections::file_value::Names(collections::file_value::FromValue(record.GetOriginalRaw(name)));

  auto uploaded = UploadPending(app, record, name, scratch.pending);
  if (!uploaded) return Fail(uploaded.error());

  auto written = next();
  if (!written) {
    // These uploads are not in the record's scratch yet, so AfterFailure would not find them; they
    // have to be deleted here.
    if (!uploaded->empty()) {
      auto cleanup = DeleteRecordFiles(app, record, NamesOf(*uploaded));
      if (cleanup.error) {
        app.Logger().Warn("Failed to cleanup the new uploaded file after record db write failure",
                          {{"error", cleanup.error->message()}, {"failedToDelete", JoinNames(cleanup.remaining)}});
        return Fail(*JoinErrors({written.error(), *cleanup.error}));
      }
    }
    return written;
  }

  std::vector<std::string> new_names = ValueNames(record, name);
  // An old value of a, b and a new one of b, c puts a into to_delete. The second test keeps a name
  // from being listed twice when it already waits there, as after an earlier deletion that failed.
  for (const auto& old : old_names) {
    if (!Contains(new_names, old) && !Contains(scratch.to_delete, old)) scratch.to_delete.push_back(old);
  }
  // What was uploaded leaves pending, so saving the same record again does not upload it twice.
  std::erase_if(scratch.pending, [&](const filesystem::File& file) {
    return std::any_of(uploaded->begin(), uploaded->end(),
                       [&](const filesystem::File& done) { return done.name == file.name; });
  });
  // Appended rather than replaced: several saves of one record in a transaction add up here until
  // commit or failure settles them.
  scratch.uploaded.insert(scratch.uploaded.end(), uploaded->begin(), uploaded->end());
  record.SetFileScratch(name, std::move(scratch));
  return written;
}

// After commit: the replaced and removed files go. A failed deletion does
// not undo the save that happened: it is logged and the names are kept on
// the record for a later clean-up.
Result<void> AfterSuccess(const collections::FileField& field, App& app, Record& record,
                          const std::function<Result<void>()>& next) {
  const std::string& name = field.name();
  FileScratch scratch = record.GetFileScratch(name);
  // The committed row owns these files now; left in the list, they would be deleted when a later
  // save of this record fails.
  scratch.uploaded.clear();
  std::vector<std::string> current = ValueNames(record, name);
  std::vector<std::string> doomed;
  // A name can return to the value after it was marked, when one save removes it and the next puts
  // it back. Its file must stay.
  for (const auto& old : scratch.to_delete) {
    if (!Contains(current, old)) doomed.push_back(old);
  }
  scratch.to_delete.clear();
  if (!doomed.empty()) {
    auto deletion = DeleteRecordFiles(app, record, doomed);
    if (deletion.error) {
      app.Logger().Warn("Failed to delete the replaced record files",
                        {{"error", deletion.error->message()}, {"failedToDelete", JoinNames(deletion.remaining)}});
      scratch.to_delete = std::move(deletion.remaining);
    }
  }
  record.SetFileScratch(name, std::move(scratch));
  return next();
}

// The save or its transaction failed: the new files go and the old ones stay.
Result<void> AfterFailure(const collections::FileField& field, App& app, Record& record,
                          const std::function<Result<void>()>& next) {
  if (app.TxInfo() != nullptr) return next();  // the outer transaction's failure cleans up
  const std::string& name = field.name();
  FileScratch scratch = record.GetFileScratch(name);
  if (!scratch.uploaded.empty()) {
    auto cleanup = DeleteRecordFiles(app, record, NamesOf(scratch.uploaded));
    if (cleanup.error) {
      app.Logger().Warn("Failed to cleanup all new files after record commit failure",
                        {{"error", cleanup.error->message()}, {"failedToDelete", JoinNames(cleanup.remaining)}});
    }
  }
  // Cleared even when the clean-up failed, so names left over are found only in the log. Dropping
  // to_delete keeps the old files, which the stored row still names.
  scratch.uploaded.clear();
  scratch.to_delete.clear();
  record.SetFileScratch(name, std::move(scratch));
  // An empty LastSavedPK means no stored row uses the folder. It is checked for being empty first,
  // because DeletePrefix would take any other files along.
  if (record.LastSavedPK().empty() && !record.id().empty()) {
    if (auto storage = app.NewFilesystem()) {
      std::string base = record.BaseFilesPath();
      auto empty = (*storage)->IsEmptyDir(base);
      if (empty && *empty) {
        // With the trailing "/" the emptied folder itself goes too.
        if (auto failures = (*storage)->DeletePrefix(base + "/"); !failures.empty()) {
          app.Logger().Warn("Failed to delete empty dir after new record commit failure",
                            {{"error", JoinErrors(failures)->message()}});
        }
      }
      (void)(*storage)->Close();
    }
  }
  return next();
}

}  // namespace

FileDeletion DeleteRecordFiles(App& app, const Record& record, const std::vector<std::string>& names) {
  FileDeletion result;
  if (record.id().empty()) {
    result.remaining = names;
    result.error = Error("the record doesn't have an id");
    return result;
  }
  auto storage = app.NewFilesystem();
  if (!storage) {
    result.remaining = names;
    result.error = storage.error();
    return result;
  }
  std::string base = record.BaseFilesPath();
  std::vector<Error> failures;
  // Going backwards and inserting at the front keeps remaining in the order of names: for a, b, c,
  // where c and then a fail, it grows from {c} to {a, c}.
  for (std::size_t i = names.size(); i-- > 0;) {
    const std::string& name = names[i];
    // A separator would make the joined path point elsewhere than at a file directly in the
    // record's folder. Such names, like empty ones, are passed over and not reported as remaining.
    if (name.empty() || name.find_first_of("/\\") != std::string::npos) continue;
    auto deleted = (*storage)->Delete(base + "/" + name);
    if (!deleted && !filesystem::IsNotFound(deleted.error())) {
      failures.push_back(deleted.error().Wrap(fmt::format("file {} (\"{}\")", i, name)));
      result.remaining.insert(result.remaining.begin(), name);
      continue;
    }
    // Also reached when the file itself was not found, so a repeated clean-up still removes
    // leftover thumbs. A failure here is logged but does not put the name into remaining.
    if (auto thumbs = (*storage)->DeletePrefix(base + "/thumbs_" + name + "/"); !thumbs.empty()) {
      app.Logger().Warn("Failed to delete file thumbs", {{"error", JoinErrors(thumbs)->message()}});
    }
  }
  (void)(*storage)->Close();
  if (!failures.empty()) result.error = JoinErrors(failures)->Wrap("failed to delete all files");
  return result;
}

// Actions are compared by exact text, and one that matches nothing, such as "validate" or
// "delete", simply runs next.
Result<void> InterceptFileField(const collections::FileField& field, const Context&, App& app, Record& record,
                                std::string_view action, const std::function<Result<void>()>& next) {
  if (action == "createExecute" || action == "updateExecute") return Execute(field, app, record, next);
  if (action == "afterCreate" || action == "afterUpdate") return AfterSuccess(field, app, record, next);
  if (action == "afterCreateFailure" || action == "afterUpdateError") return AfterFailure(field, app, record, next);
  return next();
}

}  // namespace orvell
