// libFuzzer target for the collection JSON decoder: arbitrary bytes are
// decoded into a new collection and into a stored one. Whatever decodes must
// encode, and the encoded form must decode again to the same text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "collections/collection.h"

namespace {

using orvell::collections::Collection;

void CheckRoundTrip(const Collection& collection) {
  std::string encoded = collection.String();
  Collection again;
  if (!again.UnmarshalJson(std::string_view(encoded))) std::abort();
  if (again.String() != encoded) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  Collection fresh;
  if (fresh.UnmarshalJson(text)) CheckRoundTrip(fresh);

  // Decoding over a stored auth collection must leave it whole on failure.
  static const Collection stored = [] {
    Collection users = orvell::collections::NewAuthCollection("users");
    users.MarkAsNotNew();
    return users;
  }();
  Collection target = stored;
  if (target.UnmarshalJson(text)) {
    CheckRoundTrip(target);
  } else if (target.String() != stored.String()) {
    std::abort();
  }
  return 0;
}
