/*
 * Renders a non-text database value, quoted, for JsonArray and JsonMap decoding errors.
 */
#include "types/json_collections.h"

#include "base/text_quote.h"
#include "types/cast.h"

namespace orvell::json_detail {

std::string QuotedForeignValue(const DbValue& value) { return Quote(ToText(value)); }

}  // namespace orvell::json_detail
