#include "tui/line_update.h"

#include <utf8proc.h>

#include <algorithm>

#include "tui/text.h"
#include "util/ansi.h"

namespace umbervault::tui {
namespace {

namespace ansi = util::ansi;

constexpr size_t kMaxPen = 1024;  // SGR bytes in effect at once before a line counts as too styled
// What a partial redraw must save over the whole line to be used: below that, the few bytes
// are not worth the cursor move, and a line still goes out readable as a whole.
constexpr size_t kMinSaving = 32;

// An SGR whose first parameter is 0 (or empty) starts from the plain pen.
bool ResetsFirst(std::string_view sgr) {
  const std::string_view params = sgr.substr(2, sgr.size() - 3);
  const std::string_view first = params.substr(0, params.find_first_of(";:"));
  return std::all_of(first.begin(), first.end(), [](char c) { return c == '0'; });
}

// Nothing but resets ("ESC[m", "ESC[0m", "ESC[0;0m").
bool OnlyResets(std::string_view sgr) {
  const std::string_view params = sgr.substr(2, sgr.size() - 3);
  return std::all_of(params.begin(), params.end(), [](char c) { return c == '0' || c == ';'; });
}

// Characters whose width every common terminal agrees on with utf8proc: a cell that follows
// one of them is where a full repaint would put it too.
// In a Chinese, Japanese or Korean locale terminals may draw the characters of ambiguous East
// Asian width (accented Latin letters, Greek, Cyrillic, dashes and quotes, arrows, box drawing,
// blocks, shades) in two columns: only the wide scripts are agreed on there.
bool AgreedWidth(utf8proc_int32_t c, bool eastAsian) {
  if (eastAsian) {
    return (c >= 0x3041 && c <= 0x3096) || (c >= 0x30a1 && c <= 0x30fa) || (c >= 0x4e00 && c <= 0x9fff) ||
           (c >= 0xac00 && c <= 0xd7a3) || (c >= 0xff01 && c <= 0xff60);
  }
  return (c >= 0xa0 && c < 0x300 && c != 0xad) ||  // Latin, no soft hyphen
         (c >= 0x391 && c <= 0x3c9) ||              // Greek letters
         (c >= 0x400 && c <= 0x45f) ||              // Cyrillic letters
         (c >= 0x2010 && c <= 0x2027) ||            // dashes, quotes, bullets, ellipsis
         (c >= 0x2190 && c <= 0x21ff) ||            // arrows
         (c >= 0x2500 && c <= 0x25fc) ||            // box drawing, blocks, shapes (not the wide squares)
         (c >= 0x3041 && c <= 0x3096) || (c >= 0x30a1 && c <= 0x30fa) ||  // kana
         (c >= 0x4e00 && c <= 0x9fff) ||            // CJK ideographs
         (c >= 0xac00 && c <= 0xd7a3) ||            // Hangul syllables
         (c >= 0xff01 && c <= 0xff60);              // full-width forms
}

// Bytes of AppendMoveTo(row) (column 0).
size_t MoveSize(size_t row) {
  size_t digits = 1;
  for (size_t n = row + 1; n >= 10; n /= 10) ++digits;
  return ansi::CSI.size() + digits + 1;
}

// The code point of one well-formed UTF-8 character of two to four bytes.
utf8proc_int32_t Decode(std::string_view c) {
  const auto b = [&](size_t i) { return static_cast<utf8proc_int32_t>(static_cast<unsigned char>(c[i])); };
  switch (c.size()) {
    case 2: return (b(0) & 0x1f) << 6 | (b(1) & 0x3f);
    case 3: return (b(0) & 0x0f) << 12 | (b(1) & 0x3f) << 6 | (b(2) & 0x3f);
    case 4: return (b(0) & 0x07) << 18 | (b(1) & 0x3f) << 12 | (b(2) & 0x3f) << 6 | (b(3) & 0x3f);
    default: return -1;
  }
}

// Applies one SGR sequence to the SGR state pen (the sequences since the last reset).
bool ApplySgr(std::string_view sgr, std::string& pen) {
  if (!IsSgrSequence(sgr)) return false;
  if (OnlyResets(sgr)) {
    pen.clear();
  } else {
    if (ResetsFirst(sgr)) pen.clear();
    if (pen.size() + sgr.size() > kMaxPen) return false;
    pen += sgr;
  }
  return true;
}

// Walks line from pos while segments end by stop, adding up columns and SGR state; stops
// at the start of the segment that reaches past stop. False on anything a partial redraw
// cannot reproduce (an escape other than SGR, a character without an agreed width).
bool Walk(std::string_view line, size_t& pos, size_t stop, int64_t& column, std::string& pen, bool eastAsian) {
  while (pos < stop) {
    // Printable ASCII: one column a byte, up to stop.
    const size_t run = PrintableRun(line.substr(0, stop), pos);
    pos += run;
    column += static_cast<int64_t>(run);
    if (pos == stop) break;
    const Segment seg = NextSegment(line, pos);
    if (pos + seg.size > stop) return true;
    const std::string_view bytes = line.substr(pos, seg.size);
    if (seg.kind == Segment::Kind::SegEscape) {
      if (!ApplySgr(bytes, pen)) return false;
    } else if (seg.kind == Segment::Kind::SegChar && seg.width > 0) {
      if (!AgreedWidth(Decode(bytes), eastAsian)) return false;
      column += seg.width;
    } else {
      return false;  // zero-width characters, controls and invalid bytes are not split
    }
    pos += seg.size;
  }
  return true;
}

// Whether a cell starts at pos (or the line ends there): not a zero-width character, which
// would belong to the cell before it.
bool StartsCell(std::string_view line, size_t pos) {
  if (pos >= line.size() || static_cast<unsigned char>(line[pos]) < 0x80) return true;
  const Segment seg = NextSegment(line, pos);
  return !(seg.kind == Segment::Kind::SegChar && seg.width <= 0);
}

}  // namespace

void AppendMoveTo(std::string& out, size_t row, size_t column) {
  char bytes[48];  // "ESC [" and two numbers of up to 20 digits, ';', 'H'
  char* end = bytes + sizeof bytes;
  char* at = end;
  auto number = [&](size_t n) {
    do {
      *--at = static_cast<char>('0' + n % 10);
      n /= 10;
    } while (n > 0);
  };
  *--at = 'H';
  if (column > 0) {
    number(column + 1);
    *--at = ';';
  }
  number(row + 1);
  *--at = '[';
  *--at = '\x1b';
  out.append(at, static_cast<size_t>(end - at));
}

void AppendScrollUp(std::string& out, size_t top, size_t bottom, size_t lines) {
  const auto number = [&](size_t n) {
    char digits[20];
    char* at = digits + sizeof digits;
    do {
      *--at = static_cast<char>('0' + n % 10);
      n /= 10;
    } while (n > 0);
    out.append(at, static_cast<size_t>(digits + sizeof digits - at));
  };
  out += ansi::CSI;  // the region: rows top..bottom (DECSTBM)
  number(top + 1);
  out += ';';
  number(bottom + 1);
  out += 'r';
  AppendMoveTo(out, top);
  out += ansi::CSI;  // delete lines (DL): the rows below move up, blank rows enter at the bottom
  number(lines);
  out += 'M';
  out += ansi::CSI;  // the whole screen again
  out += 'r';
}

void AppendLineUpdate(std::string& out, size_t row, const DrawnLine& was, const DrawnLine& now, int64_t width,
                      LineUpdateScratch& scratch, Charset charset) {
  const bool eastAsian = charset == Charset::CharsetUtf8EastAsian;
  const std::string_view before = was.text, after = now.text;
  const int64_t beforeColumns = was.columns, afterColumns = now.columns;
  // Where the lines part: the start of the segment holding the first differing byte (the
  // bytes before it, and so their segments, columns and SGR state, are the same in both).
  const size_t differ = CommonPrefixLength(after, before);
  if (differ == after.size() && differ == before.size()) return;
  const size_t wholeSize = MoveSize(row) + after.size() + (afterColumns < width ? ansi::EraseLine.size() : 0);
  auto whole = [&] {
    AppendMoveTo(out, row);
    out += after;
    if (afterColumns < width) out += ansi::EraseLine;
  };
  // A partial redraw must save kMinSaving bytes; a line too short for that is not split. Nor
  // is one with an escape that erases or moves on the row: the row need not show the old
  // line's cells as laid out, nor would the new one's show right when drawn in part.
  if (wholeSize < kMinSaving + 8 || !was.sgrOnly || !now.sgrOnly) {
    whole();
    return;
  }
  const size_t common = std::min(before.size(), after.size());
  // What the lines share at both ends bounds what a partial redraw can save.
  const size_t ends = CommonSuffixLength(after, before, common - differ);
  if (differ + ends < kMinSaving) {
    whole();
    return;
  }
  size_t from = 0;
  int64_t column = 0;
  std::string& pen = scratch.pen;
  pen.clear();
  if (!Walk(after, from, differ, column, pen, eastAsian) || !StartsCell(after, from) || !StartsCell(before, from)) {
    whole();
    return;
  }
  // Where they meet again: the common end, if it starts on a segment boundary in both lines
  // at the same column and SGR state (then it shows the same in both).
  // (The common end found above, unless it was cut short by the start of the difference.)
  const size_t same = ends < common - differ || from == differ ? ends : CommonSuffixLength(after, before, common - from);
  size_t to = after.size();
  if (same > 0) {
    size_t a = from, b = from;
    int64_t aColumn = column, bColumn = column;
    scratch.afterPen = pen;
    scratch.beforePen = pen;
    const size_t aStop = after.size() - same, bStop = before.size() - same;
    if (Walk(after, a, aStop, aColumn, scratch.afterPen, eastAsian) && a == aStop &&
        Walk(before, b, bStop, bColumn, scratch.beforePen, eastAsian) &&
        b == bStop && aColumn == bColumn && scratch.afterPen == scratch.beforePen && StartsCell(after, aStop)) {
      to = aStop;
    }
  }
  if (to == after.size() && beforeColumns <= afterColumns) {
    // Nothing is erased after the new end: the old tail must hold only characters whose width
    // terminals agree on, or it might have reached further than counted.
    size_t b = from;
    int64_t bColumn = column;
    scratch.beforePen = pen;
    if (!Walk(before, b, before.size(), bColumn, scratch.beforePen, eastAsian)) {
      whole();
      return;
    }
  }
  const bool erase = to == after.size() && beforeColumns > afterColumns;  // the old line went further
  if (to == from && !erase) return;  // only bytes without effect changed

  // The changed stretch goes straight into out, and back out if it saves too little.
  const size_t mark = out.size();
  AppendMoveTo(out, row, static_cast<size_t>(column));
  const std::string_view cells = after.substr(from, to - from);
  out += pen;
  out += cells;
  if (!pen.empty() || cells.find('\x1b') != std::string_view::npos) out += ansi::Reset;
  if (erase) out += ansi::EraseLine;
  if (out.size() - mark + kMinSaving > wholeSize) {
    out.resize(mark);
    whole();
  }
}

}  // namespace umbervault::tui
