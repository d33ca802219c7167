/*
 * Pins down how dates are read, stored, printed and calculated with. Text goes through
 * DateTime::Parse, which can fail, or DateTime::Scan, which turns unreadable values into the zero
 * date; String then gives one UTC form with three decimals. The zero date prints as empty text and
 * is read back from it. The last test stands outside the namespace and runs the fixed-position
 * reader of the stored form beside the layout parser to show that they agree.
 */
#include "types/date_time.h"
#include "types/date_layouts.h"

#include <gtest/gtest.h>

#include <boost/json/value.hpp>

namespace orvell {
namespace {

// One input text and the stored form it must lead to.
struct ParseCase {
  const char* input;
  const char* expected;  // the text form; "" for the zero date
};

// Every accepted form, each read in UTC unless it carries a numeric offset.
const ParseCase kParseCases[] = {
    {"2024-05-06 07:08:09.123Z", "2024-05-06 07:08:09.123Z"},
    {"2024-05-06", "2024-05-06 00:00:00.000Z"},
    {"2024-05-06T07:08:09Z", "2024-05-06 07:08:09.000Z"},
    {"2024-05-06T07:08:09+02:00", "2024-05-06 05:08:09.000Z"},
    {"2024-05-06T07:08:09.9999Z", "2024-05-06 07:08:09.999Z"},
    {"2024-05-06T07:08:09", "2024-05-06 07:08:09.000Z"},
    {"2024-05-06T07:08:09.5", "2024-05-06 07:08:09.500Z"},
    {"Mon, 06 May 2024 07:08:09 -0700", "2024-05-06 14:08:09.000Z"},
    {"Mon, 06 May 2024 07:08:09 PDT", "2024-05-06 07:08:09.000Z"},
    {"06 May 24 07:08 -0700", "2024-05-06 14:08:00.000Z"},
    {"06 May 24 07:08 MST", "2024-05-06 07:08:00.000Z"},
    {"Monday, 06-May-24 07:08:09 MST", "2024-05-06 07:08:09.000Z"},
    {"2024-05-06 07:08:09.123456789 +0200 CEST", "2024-05-06 05:08:09.123Z"},
    {"2024-05-06T07:08:09-0700", "2024-05-06 14:08:09.000Z"},
    {"2024-05-06 07:08:09Z", "2024-05-06 07:08:09.000Z"},
    {"2024-05-06 07:08:09+0100", "2024-05-06 06:08:09.000Z"},
    {"2024-05-06 07:08:09", "2024-05-06 07:08:09.000Z"},
    {"Mon May  6 07:08:09 2024", "2024-05-06 07:08:09.000Z"},
    {"Mon May  6 07:08:09 UTC 2024", "2024-05-06 07:08:09.000Z"},
    {"Mon May 06 07:08:09 +0100 2024", "2024-05-06 06:08:09.000Z"},
    {"2024-05-06 07:08:09+01:00", "2024-05-06 06:08:09.000Z"},
    {"06 May 2024", "2024-05-06 00:00:00.000Z"},
    {"2024-05-06 07:08:09 -07:00", "2024-05-06 14:08:09.000Z"},
    {"2024-05-06 07:08:09 -0700", "2024-05-06 14:08:09.000Z"},
    {"3:04PM", "0000-01-01 15:04:00.000Z"},
    {"12:04AM", "0000-01-01 00:04:00.000Z"},
    {"May  6 07:08:09", "0000-05-06 07:08:09.000Z"},
    {"May  6 07:08:09.123", "0000-05-06 07:08:09.123Z"},
    {"May  6 07:08:09.123456", "0000-05-06 07:08:09.123Z"},
    {"May  6 07:08:09.123456789", "0000-05-06 07:08:09.123Z"},
    {"2024-05-06 07:08:09.999999999Z", "2024-05-06 07:08:09.999Z"},
    {"0001-01-01 00:00:00.000Z", ""},
};

TEST(DateTimeParse, AcceptsEveryForm) {
  for (const auto& test : kParseCases) {
    auto parsed = DateTime::Parse(test.input);
    ASSERT_TRUE(parsed.has_value()) << test.input << ": " << parsed.error().message();
    EXPECT_EQ(parsed->String(), test.expected) << test.input;
    // Scan must accept the same forms as Parse, so the table is run through both.
    EXPECT_EQ(DateTime::Scan(std::string(test.input)).String(), test.expected) << test.input;
  }
}

TEST(DateTimeParse, RejectsTextsOfNoForm) {
  // Besides plain nonsense, these are days, months and hours out of range, an incomplete offset,
  // and good dates with text before or after them. A match must therefore cover the whole input.
  for (const char* input : {"invalid", "2024-02-30", "2024-13-01", "2024-05-06 25:00:00", "2024-05-06T07:08:09+2",
                            "2024-05-06 07:08:09.123Z trailing", " 2024-05-06", "06 May 2024 extra"}) {
    EXPECT_FALSE(DateTime::Parse(input).has_value()) << input;
    // Scanning never fails: a text of no form is the zero date.
    EXPECT_TRUE(DateTime::Scan(std::string(input)).IsZero()) << input;
  }
}

TEST(DateTimeScan, ReadsEveryValueKind) {
  EXPECT_TRUE(DateTime::Scan(nullptr).IsZero());
  EXPECT_TRUE(DateTime::Scan(std::string()).IsZero());
  // Integers are Unix seconds. The integer 0 is the epoch and not the zero date, which lies in
  // year 1.
  EXPECT_EQ(DateTime::Scan(int64_t{0}).String(), "1970-01-01 00:00:00.000Z");
  // 1715000000 is 19849 days of 86400 seconds plus 46400 seconds, which is 12:53:20 on that day.
  EXPECT_EQ(DateTime::Scan(int64_t{1715000000}).String(), "2024-05-06 12:53:20.000Z");
  EXPECT_EQ(DateTime::Scan(Blob{"2024-05-06"}).String(), "2024-05-06 00:00:00.000Z");
  // A floating-point value is not taken as seconds and gives the zero date.
  EXPECT_TRUE(DateTime::Scan(3.5).IsZero());
}

TEST(DateTime, ZeroIsStoredAsEmptyText) {
  DateTime zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(zero.String(), "");
  EXPECT_EQ(zero.ToJson(), "\"\"");
  EXPECT_EQ(std::get<std::string>(zero.ToDbValue()), "");
  // The empty text written for the zero date must read back as the zero date, or an unset column
  // would change on a round trip.
  EXPECT_TRUE(DateTime::Scan(zero.ToDbValue()).IsZero());
}

TEST(DateTime, MillisecondsAreTruncated) {
  // 123,900,000 nanoseconds are 123.9 ms, and the printed form keeps 123.
  auto date = DateTime::FromCivil(2024, 5, 6, 7, 8, 9, 123'900'000);
  EXPECT_EQ(date.String(), "2024-05-06 07:08:09.123Z");
  EXPECT_EQ(DateTime::FromUnix(0, 999'900'000).String(), "1970-01-01 00:00:00.999Z");
  // The nanoseconds count forward from the second, also before 1970: -1 s plus 0.5 s is half a
  // second before the epoch.
  EXPECT_EQ(DateTime::FromUnix(-1, 500'000'000).String(), "1969-12-31 23:59:59.500Z");
}

TEST(DateTime, JsonForm) {
  auto date = DateTime::FromCivil(2024, 5, 6, 7, 8, 9);
  EXPECT_EQ(date.ToJson(), "\"2024-05-06 07:08:09.000Z\"");
  // 09:08:09 at +02:00 is 07:08:09 UTC, so Equal compares instants and not the way they were
  // written.
  auto read = DateTime::FromJson(boost::json::value("2024-05-06T09:08:09+02:00"));
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE(read->Equal(date));
  EXPECT_TRUE(DateTime::FromJson(boost::json::value(nullptr))->IsZero());
  // Unlike Scan, FromJson reports an error for a number, though it takes null as the zero date.
  EXPECT_FALSE(DateTime::FromJson(boost::json::value(5)).has_value());
  EXPECT_FALSE(DateTime::FromJson(boost::json::object{}).has_value());
}

TEST(DateTime, Arithmetic) {
  auto jan31 = DateTime::FromCivil(2023, 1, 31, 10);
  // The month is added first, which gives February 31. February 2023 has 28 days, so the 3 extra
  // days run on to March 3.
  EXPECT_EQ(jan31.AddDate(0, 1, 0).String(), "2023-03-03 10:00:00.000Z");
  // In a leap year February has 29 days, so only 2 days run over.
  EXPECT_EQ(DateTime::FromCivil(2024, 1, 31).AddDate(0, 1, 0).String(), "2024-03-02 00:00:00.000Z");
  // One year on and one month back gives 2023-12-31, and the added day then crosses into 2024. The
  // clock time of 10:00 is kept.
  EXPECT_EQ(jan31.AddDate(1, -1, 1).String(), "2024-01-01 10:00:00.000Z");
  EXPECT_EQ(jan31.Add(std::chrono::hours(14)).String(), "2023-02-01 00:00:00.000Z");

  auto later = jan31.Add(std::chrono::milliseconds(1500));
  EXPECT_EQ(later.Sub(jan31), std::chrono::milliseconds(1500));
  EXPECT_EQ(jan31.Sub(later), std::chrono::milliseconds(-1500));
  // A gap of about 9000 years does not fit in a Duration. The result stops at the largest value,
  // or the smallest in the other direction, instead of wrapping round to a wrong sign.
  EXPECT_EQ(DateTime::FromCivil(9000, 1, 1).Sub(DateTime()), DateTime::Duration::max());
  EXPECT_EQ(DateTime().Sub(DateTime::FromCivil(9000, 1, 1)), DateTime::Duration::min());

  EXPECT_TRUE(later.After(jan31));
  EXPECT_TRUE(jan31.Before(later));
  EXPECT_EQ(jan31.Compare(later), -1);
  EXPECT_EQ(later.Compare(jan31), 1);
  EXPECT_EQ(jan31.Compare(jan31), 0);
  EXPECT_EQ(DateTime::FromUnix(86400).Unix(), 86400);
}

TEST(DateTime, NowIsRecent) {
  auto now = DateTime::Now();
  // A fixed lower bound in late 2023 keeps the test independent of the exact clock reading.
  EXPECT_GT(now.Unix(), 1700000000);
  EXPECT_FALSE(now.IsZero());
}

}  // namespace
}  // namespace orvell

// The stored form is read at fixed positions; it must agree with the general
// layout parser on every text, valid or not.
TEST(DateLayoutsTest, StorageFormAgreesWithTheGeneralParser) {
  // The invalid texts sit close to valid ones: February 29 outside a leap year, month 0, hour 24,
  // minute 60, two decimals, a missing or small z. The characters / and : are the neighbours of 0
  // and 9 in ASCII, so they catch a digit test that is off by one.
  const std::string_view cases[] = {
      "2024-02-29 23:59:59.999Z", "2023-02-29 10:00:00.000Z", "2024-04-31 00:00:00.000Z", "2024-13-01 00:00:00.000Z",
      "2024-00-10 00:00:00.000Z", "2024-01-10 24:00:00.000Z", "2024-01-10 12:60:00.000Z", "0001-01-01 00:00:00.000Z",
      "1969-12-31 23:59:59.001Z", "2024-01-10 12:00:00.00Z",  "2024-01-10T12:00:00.000Z", "2024-01-10 12:00:00.000",
      "2024-01-1a 12:00:00.000Z", "",
      "9999-12-31 23:59:59.999Z", "2024-01-10 12:00:00.007Z", "2024-01-10 12:00:00.070Z", "2024-01-10 09:05:03.100Z",
      "2024-01-10 12:00:0/.000Z", "2024-01-10 12:00:00.00:Z", "2024-01-10 12:00:00\x80000Z", "2024/01/10 12:00:00.000Z",
      "2024-01-10 12:00:00.000z", "-024-01-10 12:00:00.000Z",
  };
  for (std::string_view text : cases) {
    auto fast = orvell::date_layouts::ParseStorageForm(text);
    // The layout describes the form by writing out the sample moment 2006-01-02 15:04:05 instead
    // of using format letters.
    auto general = orvell::date_layouts::ParseLayout("2006-01-02 15:04:05.000Z", text);
    // Both readers must accept or refuse together. This is fatal because the fields of both
    // results are read below.
    ASSERT_EQ(fast.has_value(), general.has_value()) << text;
    if (fast) {
      // Seconds and nanoseconds are compared separately, so times before 1970 must also be split
      // the same way: 23:59:59.001 on the last day of 1969 is -1 s and 1,000,000 ns.
      EXPECT_EQ(fast->seconds, general->seconds) << text;
      EXPECT_EQ(fast->nanos, general->nanos) << text;
      // Printing gives the stored text back (the zero time prints as empty).
      auto date = orvell::DateTime::FromUnix(fast->seconds, fast->nanos);
      if (!date.IsZero()) EXPECT_EQ(date.String(), text);
    }
  }
}
