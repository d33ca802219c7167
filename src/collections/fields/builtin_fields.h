#pragma once

namespace orvell::collections {

class FieldRegistry;

// Registers every built-in field type: autodate, bool, date, editor, email,
// geoPoint, json, number, password, relation, select, text, url (and file
// once file storage exists).
void RegisterBuiltinFields(FieldRegistry& registry);

}  // namespace orvell::collections
