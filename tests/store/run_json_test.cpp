/*
 * Checks the JSON text of a run record in three ways: writing it, decoding it in full, and reading
 * the plain form in place. The encoder cases compare exact bytes, and encoded records are then
 * decoded to show that valid names survive. The decoder cases settle which gaps read as zero and
 * which input is an error. Last, the in-place reader is held against the full decoder, which must
 * return the same record for each text the quick path accepts.
 */
#include "store/run_json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace umbervault::store {
namespace {

struct EncodeCase {
  std::string name;
  std::string json;  // the whole encoded record for floor 3, score 120
};

TEST(EncodeRunRecord, WritesCompactJsonWithTheNameEscaped) {
  const std::vector<EncodeCase> cases = {
      {"Adventurer", R"({"player":"Adventurer","floor":3,"score":120})"},
      {"", R"({"player":"","floor":3,"score":120})"},
      {"say \"hi\" \\o/", R"({"player":"say \"hi\" \\o/","floor":3,"score":120})"},
      {"<b>&co</b>", R"({"player":"\u003cb\u003e\u0026co\u003c/b\u003e","floor":3,"score":120})"},
      {"a\nb\rc\td", R"({"player":"a\nb\rc\td","floor":3,"score":120})"},
      {std::string("\x01\x08\x0c\x1f\x7f", 5),
       "{\"player\":\"\\u0001\\u0008\\u000c\\u001f\x7f\",\"floor\":3,\"score\":120}"},
      {std::string("nul\0x", 5), R"({"player":"nul\u0000x","floor":3,"score":120})"},
      {"line\xE2\x80\xA8para\xE2\x80\xA9", R"({"player":"line\u2028para\u2029","floor":3,"score":120})"},
      {"Zoë 勇者 🐉", R"({"player":"Zoë 勇者 🐉","floor":3,"score":120})"},
      // Invalid UTF-8: stray continuation, truncated sequence, overlong '/', UTF-16 surrogate,
      // beyond U+10FFFF, and a lead byte at the very end. Each bad byte becomes one U+FFFD.
      {"a\x80z", R"({"player":"a\ufffdz","floor":3,"score":120})"},
      {"\xE2\x82z", R"({"player":"\ufffd\ufffdz","floor":3,"score":120})"},
      {"\xC0\xAF", R"({"player":"\ufffd\ufffd","floor":3,"score":120})"},
      {"\xED\xA0\x80", R"({"player":"\ufffd\ufffd\ufffd","floor":3,"score":120})"},
      {"\xF4\x90\x80\x80", R"({"player":"\ufffd\ufffd\ufffd\ufffd","floor":3,"score":120})"},
      {"ok\xF0", R"({"player":"ok\ufffd","floor":3,"score":120})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const std::string encoded = EncodeRunRecord({c.name, 3, 120});
    EXPECT_EQ(encoded, c.json);
    // Whatever the input, the output is valid JSON.
    EXPECT_TRUE(nlohmann::json::accept(encoded));
  }
}

TEST(EncodeRunRecord, WritesFullRangeIntegers) {
  // The extremes must come out digit for digit; a detour through double would lose the low digits
  // of INT64_MAX.
  EXPECT_EQ(EncodeRunRecord({"x", -1, INT64_MAX}),
            R"({"player":"x","floor":-1,"score":9223372036854775807})");
  EXPECT_EQ(EncodeRunRecord({"x", INT64_MIN, 0}),
            R"({"player":"x","floor":-9223372036854775808,"score":0})");
}

TEST(RunRecordJson, ValidNamesRoundTripUnchanged) {
  // Only valid UTF-8 can round-trip, since the encoder replaces bad bytes for good. The third name
  // holds a zero byte, so its length of 12 is given explicitly.
  const std::vector<RunRecord> records = {
      {"Adventurer", 3, 120},
      {"quote\" back\\ <tag> & amp", 20, 0},
      {std::string("ctl\x01\x1f\n\r\t\0end", 12), -5, INT64_MAX},
      {"\xE2\x80\xA8\xE2\x80\xA9 Zoë 🐉", INT64_MIN, -1},
  };
  for (const auto& record : records) {
    auto decoded = DecodeRunRecord(EncodeRunRecord(record));
    ASSERT_TRUE(decoded) << decoded.error().message;
    EXPECT_EQ(*decoded, record);
  }
}

TEST(DecodeRunRecord, ReadsMissingMembersAsZeroAndIgnoresUnknownOnes) {
  const std::vector<std::pair<std::string, RunRecord>> cases = {
      {R"({"player":"Solo"})", {"Solo", 0, 0}},
      {R"({})", {"", 0, 0}},
      {R"({"score":7,"floor":2})", {"", 2, 7}},
      {R"({"player":"A","floor":1,"score":2,"class":"Mage","extra":[1,{"x":null}]})", {"A", 1, 2}},
      {R"( { "player" : "spaced" , "floor" : 4 } )", {"spaced", 4, 0}},
      {R"({"player":null,"floor":null,"score":null})", {"", 0, 0}},
      {R"({"player":"\u00e9\ud83d\udc09","floor":-3,"score":9223372036854775807})",
       {"é🐉", -3, INT64_MAX}},
  };
  for (const auto& [text, want] : cases) {
    auto decoded = DecodeRunRecord(text);
    ASSERT_TRUE(decoded) << text << ": " << decoded.error().message;
    EXPECT_EQ(*decoded, want) << text;
  }
}

TEST(DecodeRunRecord, FailsOnAnythingButARunRecordObject) {
  // Numbers must be written as integers within int64_t: 1e3 fails although its value is whole, and
  // 9223372036854775808 is one past the maximum. Bad UTF-8 is refused here, whereas the encoder
  // replaces it. A bare null fails too, although null members are accepted.
  const std::vector<std::string> bad = {
      "",
      "not json",
      R"({"player":"A")",
      R"({"player":"A"} trailing)",
      "null",
      "[1,2,3]",
      R"("just a string")",
      "42",
      R"({"player":5})",
      R"({"player":["A"]})",
      R"({"floor":"3"})",
      R"({"floor":3.5})",
      R"({"score":1e3})",
      R"({"score":true})",
      R"({"floor":9223372036854775808})",
      R"({"score":-9223372036854775809})",
      "{\"player\":\"bad\xff\"}",
  };
  for (const auto& text : bad) {
    auto decoded = DecodeRunRecord(text);
    EXPECT_FALSE(decoded) << "decoded: " << text;
    // The guard is needed because error() may be read only from a failed result.
    if (!decoded) {
      EXPECT_FALSE(decoded.error().message.empty());
    }
  }
}

// The in-place reader must never disagree with the full decoder: whatever it accepts decodes to
// the same record, and it takes the plain stored form it is there for.
TEST(ReadCanonicalRunRecord, AgreesWithTheFullDecoder) {
  const std::vector<std::pair<std::string, bool>> cases = {  // text, read in place
      {R"({"player":"Adventurer","floor":3,"score":120})", true},
      {R"({"player":"","floor":0,"score":0})", true},
      {R"({"player":"A b~!","floor":-7,"score":9223372036854775807})", true},
      {R"({"player":"x","floor":-9223372036854775808,"score":1})", true},
      {R"({"player":"x","floor":9223372036854775808,"score":1})", false},
      {R"({"player":"x","floor":03,"score":1})", false},
      {R"({"player":"x","floor":-0,"score":1})", false},
      {R"({"player":"x","floor":-,"score":1})", false},
      {R"({"player":"x","floor":1.5,"score":1})", false},
      {R"({"player":"x","floor":1,"score":1e2})", false},
      {R"({"player":"x","floor":1,"score":2} )", false},
      {R"({"player":"x","floor":1,"score":2,"extra":1})", false},
      {R"({"player":"a\"b","floor":1,"score":2})", false},
      {R"({"player":"\u003c","floor":1,"score":2})", false},
      {R"({"player":"<&>","floor":1,"score":2})", true},  // raw, as other writers may store
      {"{\"player\":\"Zo\xC3\xAB\",\"floor\":1,\"score\":2}", false},
      {"{\"player\":\"tab\there\",\"floor\":1,\"score\":2}", false},
      {R"({"floor":1,"player":"x","score":2})", false},
      {R"({"player":"x","floor":1})", false},
      {R"({"player":"x","floor":1,"score":)", false},
  };
  for (const auto& [text, inPlace] : cases) {
    SCOPED_TRACE(text);
    const auto fast = ReadCanonicalRunRecord(text);
    EXPECT_EQ(fast.has_value(), inPlace);
    // A refused text needs no comparison, since the full decoder may accept or reject it.
    if (fast) {
      auto full = DecodeRunRecord(text);
      ASSERT_TRUE(full);
      EXPECT_EQ(full->Player, fast->Player);
      EXPECT_EQ(full->Floor, fast->Floor);
      EXPECT_EQ(full->Score, fast->Score);
    }
  }
  // Everything the encoder writes for a plain name is read in place.
  const RunRecord plain{"Adventurer 2", 20, 5000};
  // The text is kept in a variable so that it outlives view, whose name is copied into a
  // std::string for the comparison.
  const std::string stored = EncodeRunRecord(plain);
  const auto view = ReadCanonicalRunRecord(stored);
  ASSERT_TRUE(view);
  EXPECT_EQ(RunRecord(std::string(view->Player), view->Floor, view->Score), plain);
}

}  // namespace
}  // namespace umbervault::store
