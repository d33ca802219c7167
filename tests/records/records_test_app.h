#pragma once

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "../core/core_test_app.h"
#include "db/persistence.h"
#include "records/record.h"
#include "records/record_hooks.h"
#include "records/record_query.h"

namespace orvell::records_test {

// A bootstrapped application with the record system handlers and helpers to
// define collections and create records.
class RecordsAppTest : public core_test::BootstrappedAppTest {
 public:
  void SetUp() override {
    core_test::BootstrappedAppTest::SetUp();
    BindRecordSystemHandlers(app().Hooks());
  }

  // Saves a collection of `type` named `name` with the fields given as a
  // JSON array; returns the cached collection.
  CollectionPtr Define(std::string_view type, std::string_view name, std::string_view fields_json,
                       std::vector<std::string> indexes = {}) {
    collections::Collection collection = collections::NewCollection(type, name);
    EXPECT_TRUE(collection.fields.AddMarshaledJson(fields_json)) << fields_json;
    for (auto& index : indexes) collection.indexes.push_back(std::move(index));
    collection.list_rule = "";
    collection.view_rule = "";
    auto saved = Save(app(), collection);
    EXPECT_TRUE(saved) << (saved ? "" : saved.error().message());
    auto cached = app().FindCachedCollectionByNameOrId(name);
    EXPECT_TRUE(cached) << (cached ? "" : cached.error().message());
    return cached ? *cached : nullptr;
  }

  // Creates a record from `data` (a JSON object text); fails the test when
  // saving fails.
  RecordPtr Create(const CollectionPtr& collection, std::string_view data) {
    RecordPtr record = Record::New(collection);
    auto parsed = boost::json::parse(data);
    record->Load(parsed.as_object());
    auto saved = Save(app(), *record);
    EXPECT_TRUE(saved) << (saved ? "" : saved.error().message());
    return record;
  }

  RecordPtr Find(std::string_view collection, std::string_view id) {
    auto found = FindRecordById(app(), collection, id);
    EXPECT_TRUE(found) << collection << "/" << id;
    return found ? *found : nullptr;
  }

  bool Exists(std::string_view collection, std::string_view id) {
    return FindRecordById(app(), collection, id).has_value();
  }
};

}  // namespace orvell::records_test
