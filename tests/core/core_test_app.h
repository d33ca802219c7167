#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/base_app.h"
#include "support/temp_dir.h"
#include "validation/errors.h"

namespace orvell::core_test {

inline BaseAppConfig DataDirConfig(std::string data_dir) {
  BaseAppConfig config;
  config.data_dir = std::move(data_dir);
  return config;
}

// A bootstrapped application on a fresh temporary data directory.
class BootstrappedAppTest : public ::testing::Test {
 public:
  void SetUp() override {
    app_ = std::make_unique<BaseApp>(DataDirConfig((dir_ / "kl_data").string()));
    ASSERT_TRUE(app_->Bootstrap());
  }
  void TearDown() override {
    if (app_) (void)app_->ResetBootstrapState();
  }

  BaseApp& app() { return *app_; }

  // A fresh, stored copy of the collection named `name`.
  collections::Collection Load(std::string_view name) {
    auto found = app_->FindCollectionByNameOrId(name);
    EXPECT_TRUE(found) << name;
    if (!found) return {};
    return **found;
  }

  // The first column of every row, or a single "<error: ...>".
  std::vector<std::string> Column(const std::string& sql) {
    auto rows = app_->DB().NewQuery(sql).Column();
    return rows ? *rows : std::vector<std::string>{"<error: " + rows.error().message() + ">"};
  }

  // Column names of a table in ascending order.
  std::vector<std::string> Columns(std::string_view table) {
    return Column("SELECT name FROM pragma_table_info('" + std::string(table) + "') ORDER BY name");
  }

  void Exec(const std::string& sql) {
    auto done = app_->DB().NewQuery(sql).Execute();
    ASSERT_TRUE(done) << sql << ": " << done.error().message();
  }

  ::orvell::testing::TempDir dir_;
  std::unique_ptr<BaseApp> app_;
};

// The error at a dotted path ("fields.0.name") of a validation error map, or
// null when there is none.
inline const validation::FieldError* ErrorAt(const Error& error, std::string_view path) {
  const validation::Errors* map = validation::AsErrors(error);
  while (map != nullptr) {
    std::size_t dot = path.find('.');
    if (dot == std::string_view::npos) return map->Find(path);
    map = map->FindNested(path.substr(0, dot));
    path = path.substr(dot + 1);
  }
  return nullptr;
}

}  // namespace orvell::core_test
