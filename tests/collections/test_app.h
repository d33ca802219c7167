/*
 * Gives field code a record held in memory and an app on real temporary databases, so that it can
 * run without the full application. FakeRecord keeps current values apart from the loaded ones,
 * and MarkLoaded copies the first set over the second. TestSchemaApp forwards its database calls
 * to a BasicDbApp over two database files and answers collection lookups from a map, which a test
 * has to fill through Cache first.
 */
#pragma once

#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "collections/collection.h"
#include "collections/record_access.h"
#include "collections/schema_app.h"
#include "db/database.h"
#include "db/db_app.h"
#include "db/errors.h"
#include "hook/app_hooks.h"
#include "support/temp_dir.h"

namespace orvell::collections::test_support {

using ::orvell::testing::TempDir;

// A record as fields see it: values by key, plus the values as "loaded".
class FakeRecord : public RecordAccess {
 public:
  explicit FakeRecord(const Collection& collection) : collection_(collection) {}

  const Collection& GetCollection() const override { return collection_; }
  // An unknown key gives an empty FieldValue and adds no entry to the map.
  FieldValue GetRaw(std::string_view key) const override {
    auto found = values_.find(std::string(key));
    return found == values_.end() ? FieldValue() : found->second;
  }
  void SetRaw(std::string_view key, FieldValue value) override { values_[std::string(key)] = std::move(value); }
  // Reads the copy made by MarkLoaded, so later SetRaw calls do not show here.
  FieldValue GetOriginalRaw(std::string_view key) const override {
    auto found = original_.find(std::string(key));
    return found == original_.end() ? FieldValue() : found->second;
  }
  // A record is new until MarkLoaded gives it a key that is not empty.
  bool IsNew() const override { return last_saved_pk.empty(); }
  std::string LastSavedPK() const override { return last_saved_pk; }

  // Pretends the record was loaded with its current values.
  void MarkLoaded(std::string pk) {
    // The position of this call matters: values set before it become the loaded ones, and values
    // set after it count as changes.
    last_saved_pk = std::move(pk);
    original_ = values_;
  }

  std::string last_saved_pk;

 private:
  // Held by reference, so the collection must outlive the record.
  const Collection& collection_;
  std::map<std::string, FieldValue> values_;
  std::map<std::string, FieldValue> original_;
};

// Real temporary databases plus a plain map of "cached" collections.
class TestSchemaApp : public SchemaApp {
 public:
  explicit TestSchemaApp(const TempDir& dir) {
    auto data = Database::Open((dir.path() / "data.db").string(), {});
    auto aux = Database::Open((dir.path() / "auxiliary.db").string(), {});
    EXPECT_TRUE(data && aux);
    data_ = std::move(*data);
    aux_ = std::move(*aux);
    // Built last because it is given references to both databases and to the hooks, which must be
    // in place by then.
    base_ = std::make_unique<BasicDbApp>(*data_, *aux_, hooks_);
  }

  Builder& DB() override { return base_->DB(); }
  Builder& ConcurrentDB() override { return base_->ConcurrentDB(); }
  Builder& NonconcurrentDB() override { return base_->NonconcurrentDB(); }
  Builder& AuxDB() override { return base_->AuxDB(); }
  Builder& AuxConcurrentDB() override { return base_->AuxConcurrentDB(); }
  Builder& AuxNonconcurrentDB() override { return base_->AuxNonconcurrentDB(); }
  AppHooks& Hooks() override { return hooks_; }
  // Null tells callers that this app is not inside a transaction.
  TxAppInfo* TxInfo() override { return nullptr; }
  std::chrono::nanoseconds QueryTimeout() const override { return std::chrono::seconds(30); }
  // Only the transaction and its info are passed on, so the copy is not given the cached
  // collections.
  std::unique_ptr<DbApp> NewTransactionalCopy(Builder& tx, std::shared_ptr<TxAppInfo> info) override {
    return base_->NewTransactionalCopy(tx, std::move(info));
  }

  // Goes through all ids for an exact match before it looks at names without regard to case. An id
  // therefore wins over an equal name of another collection. A miss is a no-rows error, not a null
  // pointer.
  Result<std::shared_ptr<const Collection>> FindCachedCollectionByNameOrId(std::string_view name_or_id) override {
    for (const auto& [id, collection] : cached) {
      if (id == name_or_id) return collection;
    }
    for (const auto& [id, collection] : cached) {
      std::string a = collection->name, b(name_or_id);
      // The cast to unsigned char is needed because tolower is undefined for negative values,
      // which bytes above 127 can be.
      for (auto& c : a) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      for (auto& c : b) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (a == b) return collection;
    }
    return Fail(NoRowsError());
  }

  // Stores a copy, so later changes to the caller's collection are not seen until it is cached
  // again, which replaces the entry with the same id.
  void Cache(const Collection& collection) { cached[collection.id()] = std::make_shared<Collection>(collection); }

  std::map<std::string, std::shared_ptr<const Collection>> cached;

 private:
  // Declared before base_, as are the databases, so that base_ is destroyed first, while what it
  // refers to still exists.
  AppHooks hooks_;
  std::unique_ptr<Database> data_;
  std::unique_ptr<Database> aux_;
  std::unique_ptr<BasicDbApp> base_;
};

}  // namespace orvell::collections::test_support
