#pragma once

#include <string>
#include <string_view>

#include <boost/json/parse.hpp>

#include "../records/records_test_app.h"
#include "auth/install.h"

namespace orvell::auth_test {

// A bootstrapped application with the record and sign-in system handlers,
// a user "ann" and helpers for her MFA sessions, OTPs and origins.
class AuthAppTest : public records_test::RecordsAppTest {
 public:
  void SetUp() override {
    RecordsAppTest::SetUp();
    auth::InstallAuthSystem(app());
    users_ = app().FindCachedCollectionByNameOrId("users").value();
    ann_ = Create(users_, R"({"email":"ann@example.com","password":"1234567890","passwordConfirm":"1234567890"})");
  }

  // Moves the "created" time of a stored record `seconds` into the past.
  void Age(const Record& record, int64_t seconds) {
    auto when = DateTime::FromUnix(DateTime::Now().Unix() - seconds).String();
    auto moved = app().DB()
                     .NewQuery("UPDATE {{" + record.collection()->name + "}} SET [[created]] = {:when} WHERE [[id]] = {:id}")
                     .Bind({{"when", when}, {"id", record.id()}})
                     .Execute();
    ASSERT_TRUE(moved && *moved == 1);
  }

  int64_t Count(std::string_view collection) {
    auto count = CountRecords(app(), collection);
    EXPECT_TRUE(count);
    return count ? *count : -1;
  }

 protected:
  CollectionPtr users_;
  RecordPtr ann_;
};

}  // namespace orvell::auth_test
