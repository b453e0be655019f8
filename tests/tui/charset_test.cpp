#include "tui/charset.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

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

// A value kept short judges as the whole one: the table's values, and the same made longer than
// anything kept.
TEST(Charset, AKeptLocaleJudgesAsTheWholeValue) {
  const std::string pad(70, 'x');
  const std::vector<std::string> values = {
      "", "C", "POSIX", "en_US", "en_US.UTF-8", "en_US.ISO-8859-1", "de_DE@euro", "de_DE.UTF-8@euro",
      pad + ".ISO-8859-1", pad + ".UTF-8", pad + ".utf8@" + pad, pad + "@euro", pad + "@other", pad,
      pad + "." + pad, pad + ".UTF-8" + pad, pad + ".", "x.UTF-8" + pad + "@euro", pad + "@" + pad + ".UTF-8",
  };
  for (const std::string& v : values) {
    const std::string kept = KeptLocale(v);
    EXPECT_LE(kept.size(), MaxLocaleKept) << v;
    if (v.size() <= MaxLocaleKept) {
      EXPECT_EQ(kept, v);
    }
    EXPECT_EQ(CharsetForLocale("", "", kept), CharsetForLocale("", "", v)) << v << " kept as " << kept;
    EXPECT_EQ(ProbesCharset("", "", kept, "screen"), ProbesCharset("", "", v, "screen")) << v;
  }
  EXPECT_EQ(CharsetForLocale("", "", KeptLocale(pad + ".ISO-8859-1")), Charset::CharsetAscii);
}

TEST(Charset, OnlyScreenInALocaleThatSaysNothingIsProbed) {
  struct Case {
    std::string_view lcAll, lcCtype, lang, term;
    bool want;
  };
  const Case cases[] = {
      {"", "", "", "screen", true},
      {"", "", "C", "screen.xterm-256color", true},
      {"", "", "POSIX", "screen-256color", true},
      {"C", "", "en_US.UTF-8", "screen", true},  // the first variable set decides
      {"", "", "", "xterm-256color", false},
      {"", "", "", "screenplay", false},
      {"", "", "", "", false},
      {"", "", "", "tmux-256color", false},
      {"", "", "en_US.UTF-8", "screen", false},
      {"", "", "C.UTF-8", "screen", false},
      {"", "", "en_US", "screen", false},
      {"", "", "en_US.ISO-8859-1", "screen", false},  // ASCII already
      {"", "en_US.UTF-8", "C", "screen", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProbesCharset(c.lcAll, c.lcCtype, c.lang, c.term), c.want)
        << "LC_ALL=" << c.lcAll << " LC_CTYPE=" << c.lcCtype << " LANG=" << c.lang << " TERM=" << c.term;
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
    // Starting from x shows that the form is appended and earlier text kept.
    std::string out = "x";
    AppendAsciiForm(c.character, c.width, out);
    EXPECT_EQ(out, "x" + std::string(c.want)) << c.character;
  }
}

}  // namespace
}  // namespace umbervault::tui
