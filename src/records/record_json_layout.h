#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "collections/collection.h"

namespace orvell {

// The members of a collection's record JSON in the order they are written
// (by name), with their names already quoted: made once per collection, so
// writing a record neither sorts its members nor quotes their names.
struct RecordJsonLayout final : collections::DerivedData::Item {
  enum class Kind : uint8_t { kField, kCollectionId, kCollectionName, kExpand };
  struct Entry {
    Kind kind = Kind::kField;
    uint32_t field = 0;        // index among the collection's fields (kField)
    bool auth_secret = false;  // "password" or "tokenKey" of an auth collection
    bool email = false;        // "email" of an auth collection
    std::string name;
    std::string quoted;  // "\"name\":"
  };

  // The field names and collection type it was made from.
  std::vector<std::string> field_names;
  bool is_auth = false;
  std::vector<Entry> entries;
  // False when two members share a name (a field named like a system
  // member): such records take the general way.
  bool usable = true;

  // Whether it still describes `collection`'s fields.
  bool Fits(const collections::Collection& collection) const;
};

// The layout kept with `collection`, made on first use; null when the kept
// one no longer fits the collection or cannot be used.
const RecordJsonLayout* RecordJsonLayoutOf(const collections::Collection& collection);

}  // namespace orvell
