/*
 * Builds maps of field errors, some nested, and checks the forms they take. ToJson gives full
 * sentences with codes and parameters, Text gives one line for logs or messages, and ToError packs
 * the map into a general Error from which AsErrors gets it back. Find and FindNested return
 * pointers, null when there is nothing to return, so nested results are asserted first.
 */
#include "validation/errors.h"

#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

namespace orvell::validation {
namespace {

TEST(ValidationErrorsTest, RendersNestedMapsInKeyOrder) {
  Errors fields;
  fields.Set("name", FieldError{"validation_required", "cannot be blank", {}});
  Errors errors;
  // The placeholder is filled from the parameter of the same name, so {{.max}} reads 5 in both
  // outputs.
  errors.Set("title", FieldError{"validation_length_too_long", "the length must be no more than {{.max}}",
                                 {{"min", 0}, {"max", 5}}});
  errors.Set("fields", Errors{});  // empty nested maps are dropped
  errors.Set("3", fields);
  errors.Set("active", FieldError{"validation_in_invalid", "must be a valid value", {}});

  // Keys are sorted as text, which puts "3" before "active" although it was set later. Messages
  // get a capital and a full stop, and "params" is left out when there are none.
  EXPECT_EQ(boost::json::serialize(errors.ToJson()),
            R"({"3":{"name":{"code":"validation_required","message":"Cannot be blank."}},)"
            R"("active":{"code":"validation_in_invalid","message":"Must be a valid value."},)"
            R"("title":{"code":"validation_length_too_long","message":"The length must be no more than 5.","params":{"min":0,"max":5}}})");
  // The line form leaves the messages as they were set. Entries are joined by semicolons, a nested
  // map stands in brackets with its own full stop, and one more ends the line.
  EXPECT_EQ(errors.Text(),
            "3: (name: cannot be blank.); active: must be a valid value; title: the length must be no more than 5.");
  ASSERT_NE(errors.FindNested("3"), nullptr);
  EXPECT_EQ(errors.FindNested("3")->Find("name")->code, "validation_required");
}

TEST(ValidationErrorsTest, MergeLetsTheLaterEntryWin) {
  Errors a, b;
  a.Set("x", FieldError{"validation_required", "cannot be blank", {}});
  a.Set("y", FieldError{"validation_required", "cannot be blank", {}});
  b.Set("y", FieldError{"validation_in_invalid", "must be a valid value", {}});
  // Merging changes the map it is called on: "x" stays, and the shared key "y" takes the entry
  // from the argument.
  a.Merge(b);
  EXPECT_EQ(a.size(), 2u);
  EXPECT_EQ(a.Find("y")->code, "validation_in_invalid");
}

TEST(ValidationErrorsTest, TravelsInsideAnErrorValue) {
  Errors errors;
  errors.Set("email", FieldError{"validation_is_email", "must be a valid email address", {}});
  // Wrapping puts text in front of the message but must keep the field errors inside, so that a
  // caller further up can still read the codes.
  Error wrapped = ToError(errors).Wrap("failed to save");
  EXPECT_EQ(wrapped.message(), "failed to save: email: must be a valid email address.");
  ASSERT_NE(AsErrors(wrapped), nullptr);
  EXPECT_EQ(AsErrors(wrapped)->Find("email")->code, "validation_is_email");
  // An error made from plain text carries no field map, so the result is null and must be checked
  // before use.
  EXPECT_EQ(AsErrors(Error("plain")), nullptr);
}

TEST(ValidationErrorsTest, SentenceRule) {
  // Outer spaces are trimmed, and a full stop is added unless the text already ends in one of . !
  // or ?. Empty text stays empty instead of becoming a lone full stop.
  const std::pair<const char*, const char*> cases[] = {
      {"  cannot be blank  ", "Cannot be blank."}, {"Done!", "Done!"}, {"why?", "Why?"},
      {"already.", "Already."},                   {"", ""},           {"x", "X."},
  };
  for (const auto& [input, sentence] : cases) EXPECT_EQ(ToSentence(input), sentence) << input;
}

}  // namespace
}  // namespace orvell::validation
