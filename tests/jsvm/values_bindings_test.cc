// toString, toBytes, Buffer, process, Timezone, DateTime and Context.

#include "jsvm/script_fixture.h"

namespace orvell::jsvm {
namespace {

using ValuesBindingsTest = ScriptFixture;

// Null and undefined become empty text, not their names, while objects and arrays become JSON.
// Byte arrays are decoded as UTF-8: in [0xff, 0x41] the first byte can't start a character and
// turns into U+FFFD, and the second is "A".
TEST_F(ValuesBindingsTest, ToStringOfEachKindOfValue) {
  EXPECT_EQ(Eval(R"JS([toString("a"), toString(12), toString(1.5), toString(true), toString(null),
    toString(undefined), toString({ a: [1] }), toString([1, 2]), toString(toBytes("héllo")),
    toString(new Uint8Array([0xff, 0x41]))])JS"),
            J(R"(["a", "12", "1.5", "true", "", "", "{\"a\":[1]}", "[1,2]", "héllo", "\uFFFDA"])"));
}

// A stream longer than the default maximum gives only its first 16777216
// bytes unless a larger maximum is passed; a smaller one cuts earlier.
TEST_F(ValuesBindingsTest, StreamsAreReadUpToTheMaximum) {
  // Each call to stream() makes a fresh source whose closure counts the bytes left. One read gives
  // at most 1 << 20 bytes, so reaching 16777216 takes at least 16 reads, and an empty array marks
  // the end.
  Eval(R"JS(
    globalThis.stream = (total) => {
      let left = total;
      return { read: (n) => { const k = Math.min(n, left, 1 << 20); left -= k; return new Uint8Array(k).fill(97); } };
    };
  )JS");
  EXPECT_EQ(Eval("toString(stream(16777216 + 100)).length"), 16777216);
  // A maximum of 0 stands for the default, not for an empty result.
  EXPECT_EQ(Eval("toString(stream(16777216 + 100), 0).length"), 16777216);
  // A maximum above the default is honoured: of the 100 bytes past 16777216, 50 more are read.
  EXPECT_EQ(Eval("toString(stream(16777216 + 100), 16777216 + 50).length"), 16777216 + 50);
  EXPECT_EQ(Eval("readerToString(stream(10), 4)"), "aaaa");
  EXPECT_EQ(Eval("toBytes(stream(10), 3).length"), 3);
  EXPECT_EQ(Eval("toBytes(stream(20000000)).length"), 16777216);
}

// Array elements are cut to one byte, so 300 becomes 300 - 256 = 44. A number gives its decimal
// text, so 7 is byte 55, the character "7", and an object gives its JSON text.
TEST_F(ValuesBindingsTest, ToBytesOfEachKindOfValue) {
  EXPECT_EQ(Eval(R"JS([toBytes(), toBytes("hé"), toBytes([1, 2, 300]), toBytes(7), toBytes({ a: 1 }),
    toBytes(new Uint8Array([5]))].map((b) => Array.from(b)))JS"),
            J(R"([[], [104, 195, 169], [1, 2, 44], [55], [123, 34, 97, 34, 58, 49, 125], [5]])"));
}

TEST_F(ValuesBindingsTest, BufferEncodings) {
  // Hex text that does not decode, such as "zz", gives an empty buffer and no exception.
  // Buffer.concat also takes plain arrays, and its second argument cuts the joined result to that
  // length.
  EXPECT_EQ(Eval(R"JS([
    Buffer.from("héllo").toString("base64"), Buffer.from("aGk=", "base64").toString(),
    Buffer.from("aGk", "base64url").toString(), Buffer.from([0, 171, 255]).toString("hex"),
    Buffer.from("00abff", "hex").length, Buffer.byteLength("hé"),
    Buffer.concat([Buffer.from("a"), new Uint8Array([98]), [99]]).toString(),
    Buffer.concat([Buffer.from("abc")], 2).toString(), Buffer.isBuffer(Buffer.alloc(2)),
    Buffer.from("x") instanceof Uint8Array, Array.from(Buffer.from("zz", "hex"))])JS"),
            J(R"(["aMOpbGxv", "hi", "hi", "00abff", 3, 3, "abc", "ab", true, true, []])"));
  EXPECT_NE(Throws("Buffer.from('x', 'ucs9')").find("Unknown encoding"), std::string::npos);
  // Base64 is stricter than hex here: malformed input has to throw. The message itself is left
  // open.
  EXPECT_NE(Throws("Buffer.from('!!!', 'base64')"), "");
}

// A zone name that cannot be used never throws in these cases. Unknown, empty, path-like and
// absent names alike give UTC.
TEST_F(ValuesBindingsTest, TimezonesFallBackToUtc) {
  EXPECT_EQ(Eval(R"JS([new Timezone("No/Such_Zone").string(), new Timezone("").string(),
    new Timezone("UTC").string(), new Timezone("../../etc/passwd").string(), new Timezone().string()])JS"),
            J(R"(["UTC", "UTC", "UTC", "UTC", "UTC"])"));
  EXPECT_EQ(Eval("new Timezone('Europe/Berlin').string()"), "Europe/Berlin");
}

TEST_F(ValuesBindingsTest, DateTimesParseOrAreNow) {
  EXPECT_EQ(Eval(R"JS([new DateTime("2024-05-06 07:08:09.123Z").string(),
    new DateTime("2024-05-06T07:08:09Z").unix(), JSON.stringify({ d: new DateTime("2024-01-02 03:04:05.000Z") })])JS"),
            J(R"(["2024-05-06 07:08:09.123Z", 1714979289, "{\"d\":\"2024-01-02 03:04:05.000Z\"}"])"));
  // The two clocks are read at slightly different moments, so a minute of difference is allowed.
  EXPECT_EQ(Eval("Math.abs(new DateTime().unixMilli() - Date.now()) < 60000"), true);
  // A text without a zone of its own is wall-clock time in the zone given.
  struct Case {
    const char* text;
    const char* zone;
    // The expected text is in UTC: Berlin is two hours ahead in July and one in January, New York
    // five behind in January. A "Z" or "+02:00" in the text wins over the zone argument.
    const char* want;
  } cases[] = {
      {"2024-07-01 12:00:00", "Europe/Berlin", "2024-07-01 10:00:00.000Z"},
      {"2024-01-15 12:00:00.250", "Europe/Berlin", "2024-01-15 11:00:00.250Z"},
      {"2024-01-15", "America/New_York", "2024-01-15 05:00:00.000Z"},
      {"2024-07-01 12:00:00Z", "Europe/Berlin", "2024-07-01 12:00:00.000Z"},
      {"2024-07-01T12:00:00+02:00", "America/New_York", "2024-07-01 10:00:00.000Z"},
      {"2024-07-01 12:00:00", "No/Such_Zone", "2024-07-01 12:00:00.000Z"},
      {"2024-07-01 12:00:00", "", "2024-07-01 12:00:00.000Z"},
  };
  for (const auto& c : cases) {
    std::string script = std::string("new DateTime('") + c.text + "', '" + c.zone + "').string()";
    EXPECT_EQ(Eval(script), c.want) << script;
  }
  EXPECT_NE(Throws("new DateTime('not a date')"), "");
}

TEST_F(ValuesBindingsTest, ContextsAndProcess) {
  // Lookups go from child to parent and not back: child finds "a" in root, but root does not see
  // "b". A key that is not found gives null. The last expression is the value of the script.
  EXPECT_EQ(Eval(R"JS(
    const root = new Context(null, "a", 1);
    const child = new Context(root, "b", 2);
    [child.value("a"), child.value("b"), root.value("b"), new Context().value("a"),
     typeof process.platform, process.pid > 0, typeof process.cwd()]
  )JS"),
            J(R"([1, 2, null, null, "string", true, "string"])"));
}

}  // namespace
}  // namespace orvell::jsvm
