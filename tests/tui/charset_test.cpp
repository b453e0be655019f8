#include "tui/charset.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace umbervault::tui {
namespace {

TEST(Charset, LocaleTable) {
  struct Case {
    std::string_view lcAll, lcCtype, lang;
    Charset want;
  };
  constexpr auto U = Charset::CharsetUtf8;
  constexpr auto A = Charset::CharsetAscii;
  constexpr auto E = Charset::CharsetUtf8EastAsian;
  const Case cases[] = {
      {"", "", "", U},
      {"", "", "C", U},
      {"", "", "POSIX", U},
      {"", "", "C.UTF-8", U},
      {"", "", "en_US.UTF-8", U},
      {"", "", "en_US.utf8", U},
      {"", "", "de_DE.UTF-8@euro", U},
      {"", "", "en_US", U},
      {"", "", "en_US.ISO-8859-1", A},
      {"", "", "de_DE@euro", A},
      {"", "", "ru_RU.KOI8-R", A},
      {"", "", "ja_JP.eucJP", A},
      {"", "", "C.ISO-8859-1", A},
      // The first variable that is set decides.
      {"C.UTF-8", "", "en_US.ISO-8859-1", U},
      {"en_US.ISO-8859-1", "", "C.UTF-8", A},
      {"", "ru_RU.KOI8-R", "en_US.UTF-8", A},
      {"", "en_US.UTF-8", "ru_RU.KOI8-R", U},
      // Chinese, Japanese and Korean UTF-8 locales: widths of ambiguous characters unknown.
      {"", "", "ja_JP.UTF-8", E},
      {"", "", "zh_CN.utf8", E},
      {"", "", "zh_TW.UTF-8", E},
      {"", "", "ko_KR.UTF-8", E},
      {"", "", "ja", E},
      {"", "ko_KR.UTF-8", "en_US.UTF-8", E},
      {"en_US.UTF-8", "ja_JP.UTF-8", "", U},
      {"", "", "ko_KR.eucKR", A},
      {"", "", "jv_ID.UTF-8", U},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CharsetForLocale(c.lcAll, c.lcCtype, c.lang), c.want)
        << "LC_ALL=" << c.lcAll << " LC_CTYPE=" << c.lcCtype << " LANG=" << c.lang;
  }
}

TEST(Charset, AsciiFormsKeepTheColumns) {
  struct Case {
    std::string_view character;
    int64_t width;
    std::string_view want;
  };
  const Case cases[] = {
      {"─", 1, "-"}, {"━", 1, "-"}, {"═", 1, "="}, {"│", 1, "|"}, {"║", 1, "|"}, {"┃", 1, "|"},
      {"┌", 1, "+"}, {"┐", 1, "+"}, {"└", 1, "+"}, {"┘", 1, "+"}, {"╭", 1, "+"}, {"╮", 1, "+"},
      {"╰", 1, "+"}, {"╯", 1, "+"}, {"╔", 1, "+"}, {"╗", 1, "+"}, {"╚", 1, "+"}, {"╝", 1, "+"},
      {"├", 1, "+"}, {"╬", 1, "+"}, {"┼", 1, "+"}, {"█", 1, "#"}, {"░", 1, "."}, {"…", 1, "~"},
      {"—", 1, "-"}, {"–", 1, "-"}, {"é", 1, "?"}, {"×", 1, "?"}, {"▒", 1, "?"}, {"日", 2, "??"},
      {"\xcc\x81", 0, ""},  // a combining accent takes no column
  };
  for (const Case& c : cases) {
    std::string out = "x";
    AppendAsciiForm(c.character, c.width, out);
    EXPECT_EQ(out, "x" + std::string(c.want)) << c.character;
  }
}

}  // namespace
}  // namespace umbervault::tui
