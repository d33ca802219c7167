#pragma once

#include <string>
#include <string_view>

#include "collections/field_value.h"
#include "collections/file_scratch.h"

namespace orvell::collections {

class Collection;

// What a field may see and change of the record it belongs to. Records
// implement it; tests use small fakes.
class RecordAccess {
 public:
  virtual ~RecordAccess() = default;

  virtual const Collection& GetCollection() const = 0;
  // The value under `key` (a field name, or an internal key), monostate when unset.
  virtual FieldValue GetRaw(std::string_view key) const = 0;
  virtual void SetRaw(std::string_view key, FieldValue value) = 0;
  // The value under `key` as the record was last loaded from the database
  // (monostate for a new record or an unknown key).
  virtual FieldValue GetOriginalRaw(std::string_view key) const = 0;
  // Whether the record is not stored yet, and its key as last stored.
  virtual bool IsNew() const = 0;
  virtual std::string LastSavedPK() const = 0;
  // The upload bookkeeping of the file field `field` (empty by default).
  virtual FileScratch GetFileScratch(std::string_view /*field*/) const { return {}; }
  virtual void SetFileScratch(std::string_view /*field*/, FileScratch /*scratch*/) {}
};

}  // namespace orvell::collections
