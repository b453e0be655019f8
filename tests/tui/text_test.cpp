// The byte helpers of tui/text.h: common starts and ends of two texts and runs of printable
// bytes, at every length and position around the 16-, 64- and 512-byte steps they work in.
#include "tui/text.h"

#include <gtest/gtest.h>

#include <string>

namespace umbervault::tui {
namespace {

TEST(Text, CommonStartAndEndAtEveryStepBoundary) {
  for (const size_t size : {0, 1, 15, 16, 17, 63, 64, 65, 511, 512, 513, 1100}) {
    std::string a;
    for (size_t i = 0; i < size; ++i) a += static_cast<char>('a' + i % 23);
    EXPECT_EQ(CommonPrefixLength(a, a), size);
    EXPECT_EQ(CommonSuffixLength(a, a, size), size);
    EXPECT_EQ(CommonSuffixLength(a, a, size / 2), size / 2) << "at most the limit";
    for (size_t at = 0; at < size; ++at) {
      std::string b = a;
      b[at] = '#';
      ASSERT_EQ(CommonPrefixLength(a, b), at) << size << " " << at;
      ASSERT_EQ(CommonSuffixLength(a, b, size), size - 1 - at) << size << " " << at;
    }
    // A limit short of the difference bounds the common end; one past it does not matter.
    for (const size_t limit : {size_t{0}, size_t{1}, size / 3, size / 2 + 7}) {
      if (limit >= size) continue;
      std::string b = a;
      b[size - 1 - limit] = '#';
      ASSERT_EQ(CommonSuffixLength(a, b, limit), limit) << size << " " << limit;
      ASSERT_EQ(CommonSuffixLength(a, b, limit + 1), limit) << size << " " << limit;
    }
    // One text longer than the other: the shorter one bounds both.
    EXPECT_EQ(CommonPrefixLength(a, a + "tail"), size);
    EXPECT_EQ(CommonSuffixLength(a, "head" + a, size + 4), size);
  }
}

TEST(Text, PrintableRunsEndAtTheFirstOtherByteAtEveryStepBoundary) {
  for (const size_t size : {0, 1, 15, 16, 17, 31, 32, 33, 100}) {
    std::string text;
    for (size_t i = 0; i < size; ++i) text += static_cast<char>(0x20 + i % 0x5f);  // every printable byte
    for (const size_t from : {size_t{0}, size_t{1}, size_t{5}}) {
      if (from > size) continue;
      EXPECT_EQ(PrintableRun(text, from), size - from) << size << " " << from;
      for (size_t at = from; at < size; ++at) {
        for (const char other : {'\x1f', '\x7f', '\x80', '\xff', '\x1b', '\0'}) {
          std::string t = text;
          t[at] = other;
          ASSERT_EQ(PrintableRun(t, from), at - from) << size << " " << from << " " << at << " " << int(other);
        }
      }
    }
  }
}

TEST(Text, SgrSequences) {
  for (const char* yes : {"\x1b[m", "\x1b[0m", "\x1b[1;38;5;196m", "\x1b[38:5:33m"}) EXPECT_TRUE(IsSgrSequence(yes)) << yes + 1;
  for (const char* no : {"\x1b[2K", "\x1b[1G", "\x1b]0;t\x07", "\x1b[?25l", "\x1b[", "m", "\x1b[>4m"}) {
    EXPECT_FALSE(IsSgrSequence(no)) << no + 1;
  }
}

}  // namespace
}  // namespace umbervault::tui
