#pragma once

// An interpreter with every binding of a hook interpreter, on an application
// whose data directory is a fresh temporary folder.

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/base_app.h"
#include "jsvm/runtime.h"
#include "support/temp_dir.h"

namespace orvell::jsvm {

class ScriptFixture : public ::testing::Test {
 protected:
  ScriptFixture() {
    BaseAppConfig config;
    config.data_dir = (dir_ / "kl_data").string();
    app_ = std::make_unique<BaseApp>(config);
    runtime_ = std::make_unique<Runtime>(*app_, (dir_ / "kl_hooks").string(), "kl.js", nullptr);
    vm_ = runtime_->NewVm();
  }

  // The completion value of `source`, failing the test on an exception.
  boost::json::value Eval(const std::string& source) {
    auto done = vm_->engine().Evaluate(source, "test.js");
    EXPECT_TRUE(done) << source << "\n=> " << (done ? "" : done.error().message);
    return done ? done->value : boost::json::value();
  }

  // The message of the exception `source` throws ("" when it throws none).
  std::string Throws(const std::string& source) {
    auto done = vm_->engine().Evaluate(source, "test.js");
    EXPECT_FALSE(done) << source << " threw nothing";
    return done ? "" : done.error().message;
  }

  orvell::testing::TempDir dir_;
  std::unique_ptr<BaseApp> app_;
  std::unique_ptr<Runtime> runtime_;
  std::unique_ptr<ScriptVm> vm_;
};

inline boost::json::value J(std::string_view text) { return boost::json::parse(text); }

}  // namespace orvell::jsvm
