#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/fwd.hpp>

#include "collections/field_value.h"
#include "types/db_value.h"

// The value of a file field: an ordered list of entries of which no two have
// the same name. Today every entry is the name of a stored file; an upload
// (a file descriptor carrying its generated storage name) will join as a
// second kind of entry. Everything here goes through the entry's name, so
// the stored form stays the same: the names, as text for a single-file field
// and as a JSON array for a multiple one.
namespace orvell::collections::file_value {

struct FileEntry {
  std::string name;  // the storage name

  bool operator==(const FileEntry&) const = default;
};
using FileEntries = std::vector<FileEntry>;

// A raw input as entries: a name, a JSON array text of names or a list, by
// the unique string-list conversion (empty names and repeats dropped, the
// first of each kept).
FileEntries FromRaw(const boost::json::value& raw);
// The entries of an in-memory value (a name, a list of names, or nothing).
FileEntries FromValue(const FieldValue& value);
// Drops entries without a name and every entry whose name came before.
FileEntries Unique(FileEntries entries);

std::vector<std::string> Names(const FileEntries& entries);
// The in-memory value: the names when `multiple`, else the last name ("" for none).
FieldValue ToValue(const FileEntries& entries, bool multiple);
// The column value: a JSON array text of names when `multiple`, else the name.
DbValue ToDbValue(const FieldValue& value, bool multiple);

// The setter keys of a file field named `field`: `field` replaces, "+field"
// prepends, "field+" appends, "field-" removes by name.
enum class Modifier { kSet, kPrepend, kAppend, kRemove };
std::optional<Modifier> ParseModifier(std::string_view key, std::string_view field);
// The entries after applying `given` to `current`, de-duplicated.
FileEntries Apply(Modifier modifier, FileEntries current, FileEntries given);

}  // namespace orvell::collections::file_value
