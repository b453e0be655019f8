#include "tui/line_drawing.h"

#include <algorithm>

#include "tui/text.h"
#include "util/ansi.h"

namespace umbervault::tui {
namespace {

namespace ansi = util::ansi;

constexpr int64_t kTabStop = 8;

// A line that leaves a style on ends with a reset, so lines can be redrawn alone.
bool LeavesStyle(std::string_view drawn, bool styled) {
  return styled && !drawn.ends_with(ansi::Reset) && !drawn.ends_with("\x1b[m");
}

// The CSI sequence at line[pos] ("ESC ["): its size, as EscapeSegment counts it, and
// whether it is an SGR (IsSgrSequence), found in one pass.
size_t CsiSize(std::string_view line, size_t pos, bool& sgr) {
  bool params = true;  // digits, ';' and ':' only so far
  for (size_t i = pos + 2; i < line.size(); ++i) {
    const auto u = static_cast<unsigned char>(line[i]);
    if (u >= 0x40 && u <= 0x7e) {
      sgr = params && u == 'm';
      return i + 1 - pos;
    }
    if (u < 0x20 || u > 0x3f) {
      sgr = false;
      return i - pos;
    }
    params = params && ((u >= '0' && u <= '9') || u == ';' || u == ':');
  }
  sgr = false;
  return line.size() - pos;
}

}  // namespace

LineDrawing DrawLine(std::string_view line, int64_t width, Charset charset, std::string& out) {
  const bool ascii = charset == Charset::CharsetAscii;
  LineDrawing drawing;
  bool styled = false;
  bool clipped = false;
  // The line's bytes are drawn as they stand until something must be written otherwise; from
  // then on out holds the drawing up to from, and line[from, pos) follows unchanged.
  bool writing = false;
  size_t from = 0;
  auto write = [&](size_t upto) {
    if (!writing) {
      out.clear();
      out.reserve(line.size() + ansi::Reset.size());
      writing = true;
    }
    out.append(line.substr(from, upto - from));
  };
  size_t pos = 0;
  while (pos < line.size()) {
    // Printable ASCII: whole runs, as far as the width allows.
    if (const size_t run = PrintableRun(line, pos); run > 0) {
      const int64_t room = width - drawing.columns;
      if (static_cast<int64_t>(run) > room) {
        pos += static_cast<size_t>(std::max<int64_t>(room, 0));
        drawing.columns += std::max<int64_t>(room, 0);
        clipped = true;
        break;
      }
      pos += run;
      drawing.columns += static_cast<int64_t>(run);
      continue;
    }
    if (line[pos] == '\x1b' && pos + 1 < line.size() && line[pos + 1] == '[' && !ascii) {  // the usual escape
      bool sgr = false;
      pos += CsiSize(line, pos, sgr);
      drawing.sgrOnly = drawing.sgrOnly && sgr;
      styled = true;
      continue;
    }
    const Segment seg = NextSegment(line, pos);
    const std::string_view bytes = line.substr(pos, seg.size);
    const size_t next = pos + seg.size;
    switch (seg.kind) {
      case Segment::Kind::SegEscape:
        drawing.sgrOnly = drawing.sgrOnly && IsSgrSequence(bytes);
        styled = true;
        if (ascii && std::any_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
          write(pos);
          for (const char c : bytes) out.push_back(static_cast<unsigned char>(c) < 0x80 ? c : '?');
          from = next;
        }
        break;
      case Segment::Kind::SegChar:
        if (drawing.columns + seg.width > width) {
          clipped = true;
          break;
        }
        if (ascii) {  // never printable ASCII here: that went in runs
          write(pos);
          AppendAsciiForm(bytes, seg.width, out);  // as many columns as the character
          from = next;
        }
        drawing.columns += seg.width;
        break;
      case Segment::Kind::SegControl:
        write(pos);  // dropped, or a tab as blanks to the next stop
        from = next;
        if (bytes == "\t") {
          const int64_t to = std::min(width, (drawing.columns / kTabStop + 1) * kTabStop);
          out.append(static_cast<size_t>(to - drawing.columns), ' ');
          drawing.columns = to;
          clipped = to == width && next < line.size();
        }
        break;
      case Segment::Kind::SegInvalid:
        write(pos);  // dropped
        from = next;
        break;
    }
    if (clipped && seg.kind == Segment::Kind::SegChar) break;  // the character is not drawn
    pos = next;
    if (clipped) break;
  }
  if (!writing && !clipped) {
    drawing.form = LeavesStyle(line, styled) ? LineDrawing::Form::FormAsIsReset : LineDrawing::Form::FormAsIs;
    return drawing;
  }
  write(pos);
  if (clipped || LeavesStyle(out, styled)) out += ansi::Reset;
  drawing.form = LineDrawing::Form::FormWritten;
  return drawing;
}

void AppendDrawing(std::string& out, std::string_view line, LineDrawing::Form form, std::string_view written) {
  switch (form) {
    case LineDrawing::Form::FormAsIs:
      out += line;
      break;
    case LineDrawing::Form::FormAsIsReset:
      out += line;
      out += ansi::Reset;
      break;
    case LineDrawing::Form::FormWritten:
      out += written;
      break;
  }
}

}  // namespace umbervault::tui
