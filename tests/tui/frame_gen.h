// Random frames for the renderer tests: lines made of styled text, wide and zero-width
// characters, rare bytes (tabs, invalid UTF-8, an escape that is not SGR), some lines longer
// than the width and some frames taller than the terminal; and edits of a frame that keep most
// of it, as successive screens do. Seeded, so a failure repeats.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "tui/charset.h"

namespace umbervault::tui::random_frames {

// Pieces random lines are made of.
inline const std::vector<std::string> kText = {
    "a", "b", "x", " ", "  ", "word", "HP", "12/40", "#", ".", "-", "|", "é", "ß", "Ω", "ж",
    "─", "│", "┌", "╮", "═", "║", "╚", "█", "░", "▒", "…", "—", "→", "●",
    "日", "本", "語", "カ", "한", "Ａ",  // two columns each
};
// Tabs, a letter with a combining accent, invalid and cut UTF-8, an escape that is not SGR.
// (A lone accent after a cursor move joins whatever this libvterm wrote last, and it measures
// emoji otherwise than utf8proc, so even whole lines would land elsewhere; an erase inside a
// line leaves its background on the rest of the row, which a whole line's redraw does not:
// none of them is used, see RendererUpdates for erases.)
inline const std::vector<std::string> kRare = {"\t", "e\xcc\x81", "\xff", "\xe2\x94", "\x1b]0;t\x07"};
inline const std::vector<std::string> kStyles = {
    "\x1b[0m", "\x1b[m", "\x1b[1m", "\x1b[3m", "\x1b[4m", "\x1b[7m", "\x1b[22m", "\x1b[38;5;196m",
    "\x1b[38;5;46m", "\x1b[48;5;17m", "\x1b[0;1;38;5;228m", "\x1b[91m", "\x1b[39m", "\x1b[38:5:33m",
};

// A line as the pieces it is made of, so edits keep escape sequences whole.
using PieceLine = std::vector<std::string>;

struct FrameGen {
  std::mt19937_64 rng;
  size_t Pick(size_t n) { return static_cast<size_t>(rng() % n); }
  bool Chance(int percent) { return static_cast<int>(rng() % 100) < percent; }

  std::string Piece() {
    if (Chance(2)) return kRare[Pick(kRare.size())];
    if (Chance(15)) return kStyles[Pick(kStyles.size())];
    return kText[Pick(kText.size())];
  }
  PieceLine Line(int width) {
    PieceLine out(Pick(static_cast<size_t>(width) + width / 2 + 2));  // some run past the width
    for (auto& p : out) p = Piece();
    return out;
  }
  std::vector<PieceLine> Frame(int width, int height) {
    std::vector<PieceLine> lines(Pick(static_cast<size_t>(height) + 4));  // some taller than the terminal
    for (auto& l : lines) l = Line(width);
    return lines;
  }
  // A frame like the last: most lines kept, some edited in place, some added or removed.
  std::vector<PieceLine> Edit(std::vector<PieceLine> lines, int width, int height) {
    if (Chance(5)) return Frame(width, height);
    if (Chance(10) && !lines.empty()) lines.erase(lines.begin() + static_cast<ptrdiff_t>(Pick(lines.size())));
    if (Chance(10)) lines.insert(lines.begin() + static_cast<ptrdiff_t>(Pick(lines.size() + 1)), Line(width));
    for (auto& l : lines) {
      if (!Chance(25)) continue;
      const int edits = 1 + static_cast<int>(Pick(3));
      for (int e = 0; e < edits; ++e) {
        const size_t at = Pick(l.size() + 1);
        switch (Pick(4)) {
          case 0: l.insert(l.begin() + static_cast<ptrdiff_t>(at), Piece()); break;
          case 1:
            if (at < l.size()) l.erase(l.begin() + static_cast<ptrdiff_t>(at), l.begin() + static_cast<ptrdiff_t>(std::min(l.size(), at + 1 + Pick(3))));
            break;
          case 2: if (at < l.size()) l[at] = Piece(); break;
          default: l.resize(at); break;  // cut short
        }
      }
    }
    return lines;
  }
};

inline std::string Join(const std::vector<PieceLine>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    for (const auto& p : lines[i]) out += p;
  }
  return out;
}

// bytes with ESC shown as "^[", for failure messages.
inline std::string Visible(std::string_view bytes) {
  std::string out;
  for (const char c : bytes) out += c == '\x1b' ? std::string("^[") : std::string(1, c);
  return out;
}

// One run of a random-frame test: the terminal's size and charset and the generator's seed.
struct Case {
  int width, height;
  Charset charset;
  uint64_t seed;
};

// A run's test name, e.g. "80x24Utf8Seed2".
inline std::string CaseName(const Case& run) {
  return std::to_string(run.width) + "x" + std::to_string(run.height) +
         (run.charset == Charset::CharsetAscii         ? "Ascii"
          : run.charset == Charset::CharsetUtf8EastAsian ? "EastAsian"
                                                         : "Utf8") + "Seed" + std::to_string(run.seed);
}

}  // namespace umbervault::tui::random_frames
