#pragma once

namespace orvell::collections {

class FieldRegistry;

// Registers every built-in field type: autodate, bool, date, editor, email,
// file, geoPoint, json, number, password, relation, select, text, url.
void RegisterBuiltinFields(FieldRegistry& registry);

}  // namespace orvell::collections
