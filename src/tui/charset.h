// Which characters a client's terminal can show. A terminal whose locale names a legacy codeset
// gets ASCII only; everything else keeps UTF-8 output. In a Chinese, Japanese or Korean UTF-8
// locale terminals may draw characters of ambiguous East Asian width two columns wide.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace umbervault::tui {

enum class Charset : int64_t {
  CharsetUtf8 = 0,   // box drawing, blocks and every character of names and log lines
  CharsetAscii = 1,  // bytes below 0x80 only
  CharsetUtf8EastAsian = 2,  // UTF-8; box drawing, blocks, shades and other characters of
                             // ambiguous width may take one column or two
};

// The charset of a client from its locale variables (empty: not sent). The first non-empty of
// LC_ALL, LC_CTYPE and LANG decides: only one naming a codeset other than UTF-8
// ("en_US.ISO-8859-1", "de_DE@euro", "ru_RU.KOI8-R") means ASCII; none, "C", "POSIX" and any
// UTF-8 locale keep UTF-8, as CharsetUtf8EastAsian for the languages ja, ko and zh.
Charset CharsetForLocale(std::string_view lcAll, std::string_view lcCtype, std::string_view lang);

// Whether the terminal must be asked if it shows UTF-8 (Program's charset probe): its locale
// says nothing (the first non-empty of the three is missing, "C" or "POSIX") and its TERM names
// GNU screen ("screen", "screen.*", "screen-*"), which in such a locale may well show Latin-1.
bool ProbesCharset(std::string_view lcAll, std::string_view lcCtype, std::string_view lang, std::string_view term);

// A locale value in at most MaxLocaleKept bytes that CharsetForLocale and ProbesCharset judge
// as they judge the whole value: the value itself when it is short enough, else its codeset
// or modifier in a shorter form. For keeping what a client sent, however long.
inline constexpr size_t MaxLocaleKept = 64;
std::string KeptLocale(std::string_view value);

// Appends the ASCII form of one character (its UTF-8 bytes, display width columns) to out,
// as wide as the character: box drawing becomes "+", "-" ("=" for the double line) and "|",
// a full block "#", a light shade ".", an ellipsis "~", dashes "-", and anything else "?"
// per column (nothing for a zero-width character).
void AppendAsciiForm(std::string_view character, int64_t width, std::string& out);

}  // namespace umbervault::tui
