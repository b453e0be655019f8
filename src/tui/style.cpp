/*
 * Turns text into styled terminal blocks and stacks blocks into one column. The setters each
 * return a changed copy, so calls chain and the original style stays as it was; nothing is drawn
 * until Render, which wraps the lines in attributes, pads them to a common width and adds the
 * border. Both joins gather lines with their widths and hand them to JoinLines. All padding rests
 * on LineWidth, which counts display columns rather than bytes, so escape sequences don't upset
 * the alignment.
 */
#include "tui/style.h"

#include <algorithm>
#include <cmath>

#include "tui/text.h"
#include "util/ansi.h"

namespace umbervault::tui {
namespace {

namespace ansi = util::ansi;

struct BorderSet {
  std::string_view horizontal, vertical, topLeft, topRight, bottomLeft, bottomRight;
};

constexpr BorderSet kNormalBorder{"─", "│", "┌", "┐", "└", "┘"};
constexpr BorderSet kRoundedBorder{"─", "│", "╭", "╮", "╰", "╯"};

// Lines of a block as views into it, with their display widths (measured once each).
struct Measured {
  // Points into a string owned elsewhere (body in Render, the caller's blocks in the joins), which
  // must stay unchanged until the output is built.
  std::string_view text;
  int64_t width;
};

// A count of zero or less adds nothing; without the check, a negative one would turn into a huge
// size_t.
void AppendSpaces(std::string& out, int64_t count) {
  if (count > 0) out.append(static_cast<size_t>(count), ' ');
}

void AppendRepeat(std::string& out, std::string_view unit, int64_t count) {
  for (int64_t i = 0; i < count; ++i) out += unit;
}

// The SGR sequence that switches the style's attributes on ("" when it has none).
std::string Attributes(const Style& s) {
  // A foreground outside 0..255 means no colour, so such a style without bold or italic emits no
  // escape bytes.
  if (!s.bold && !s.italic && (s.foreground < 0 || s.foreground > 255)) return "";
  std::string out(ansi::CSI);
  auto add = [&](std::string_view p) {
    // The introducer alone is two bytes, so anything longer already holds a parameter and needs a
    // separator. Bold with foreground 212 gives the parameters 1;38;5;212.
    if (out.size() > 2) out += ';';
    out += p;
  };
  if (s.bold) add("1");
  if (s.italic) add("3");
  if (s.foreground >= 0 && s.foreground <= 255) {
    add("38;5;");
    out += std::to_string(s.foreground);
  }
  out += 'm';
  return out;
}

}  // namespace

Style Style::Foreground(int64_t color) const {
  Style s = *this;
  s.foreground = color;
  return s;
}

Style Style::Bold(bool on) const {
  Style s = *this;
  s.bold = on;
  return s;
}

Style Style::Italic(bool on) const {
  Style s = *this;
  s.italic = on;
  return s;
}

Style Style::Center() const { return AlignHorizontal(Align::AlignCenter); }

Style Style::AlignHorizontal(Align a) const {
  Style s = *this;
  s.align = a;
  return s;
}

Style Style::Padding(int64_t vertical, int64_t horizontal) const {
  Style s = *this;
  // Negative padding becomes 0, since Render casts these values to size_t for its row counts and
  // reservations.
  s.padTop = s.padBottom = std::max<int64_t>(vertical, 0);
  s.padLeft = s.padRight = std::max<int64_t>(horizontal, 0);
  return s;
}

Style Style::PaddingLeft(int64_t columns) const {
  Style s = *this;
  s.padLeft = std::max<int64_t>(columns, 0);
  return s;
}

Style Style::NormalBorder() const {
  Style s = *this;
  s.border = BorderKind::BorderNormal;
  return s;
}

Style Style::RoundedBorder() const {
  Style s = *this;
  s.border = BorderKind::BorderRounded;
  return s;
}

std::string Style::Render(std::string_view text) const {
  const std::string on = Attributes(*this);
  constexpr std::string_view kOff = ansi::Reset;

  // One line with nothing around it: just the attributes.
  if (padTop == 0 && padBottom == 0 && padLeft <= 0 && padRight <= 0 && border == BorderKind::BorderNone &&
      text.find('\n') == std::string_view::npos) {
    // Empty text stays empty even in a bold or coloured style, so no bare escape sequences are
    // sent.
    if (on.empty() || text.empty()) return std::string(text);
    std::string out;
    out.reserve(on.size() + text.size() + kOff.size());
    out += on;
    out += text;
    out += kOff;
    return out;
  }

  // Each line in the attributes and its side padding, all in one buffer; pad rows are empty.
  const auto count = static_cast<size_t>(Height(text));
  std::string body;
  body.reserve(text.size() + count * static_cast<size_t>(on.size() + kOff.size() + padLeft + padRight));
  // Offsets rather than views, because body may still move its buffer while it grows; the views
  // are made once it is complete.
  std::vector<std::pair<size_t, size_t>> spans;  // offset and length in body
  spans.reserve(count);
  ForEachLine(text, [&](std::string_view line) {
    const size_t at = body.size();
    // The side padding goes outside the on and off sequences, so it doesn't carry the attributes.
    AppendSpaces(body, padLeft);
    if (!on.empty() && !line.empty()) {
      body += on;
      body += line;
      body += kOff;
    } else {
      body += line;
    }
    AppendSpaces(body, padRight);
    spans.emplace_back(at, body.size() - at);
  });
  std::vector<Measured> lines;
  lines.reserve(static_cast<size_t>(padTop) + spans.size() + static_cast<size_t>(padBottom));
  // Padding rows start empty and get their spaces in the output loop, where they fall short by the
  // full widest width.
  lines.insert(lines.end(), static_cast<size_t>(padTop), Measured{{}, 0});
  for (const auto& [at, size] : spans) lines.push_back({std::string_view(body).substr(at, size), 0});
  lines.insert(lines.end(), static_cast<size_t>(padBottom), Measured{{}, 0});

  // Every line of a multi-line block is brought to the widest line's width; a single line is
  // measured only for a border.
  const bool border_on = border != BorderKind::BorderNone;
  int64_t widest = 0;
  if (lines.size() > 1 || border_on) {
    for (auto& line : lines) {
      line.width = LineWidth(line.text);
      widest = std::max(widest, line.width);
    }
  }
  // Without a border the normal set is picked too, but nothing of it is drawn: side is empty and
  // both border rows are skipped.
  const BorderSet& b = border == BorderKind::BorderRounded ? kRoundedBorder : kNormalBorder;
  const std::string_view side = border_on ? b.vertical : std::string_view();

  std::string out;
  // The 8 covers a line's two vertical bars, three bytes each in UTF-8, and its line break.
  out.reserve(body.size() + lines.size() * static_cast<size_t>(widest + 8) +
              (border_on ? 2 * (static_cast<size_t>(widest) + 2) * b.horizontal.size() : 0));
  if (border_on) {
    out += b.topLeft;
    AppendRepeat(out, b.horizontal, widest);
    out += b.topRight;
    out += '\n';
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    // A lone line is its own widest, or was never measured, so it gets no fill.
    const int64_t shortBy = lines.size() > 1 ? widest - lines[i].width : 0;
    // An odd remainder leaves the extra column on the right: 5 spare columns become 2 left and 3
    // right. Any other alignment puts the whole fill on the right.
    const int64_t left = shortBy > 0 && align == Align::AlignCenter ? shortBy / 2 : 0;
    out += side;
    AppendSpaces(out, left);
    out += lines[i].text;
    AppendSpaces(out, shortBy - left);
    out += side;
  }
  if (border_on) {
    out += '\n';
    out += b.bottomLeft;
    AppendRepeat(out, b.horizontal, widest);
    out += b.bottomRight;
  }
  return out;
}

namespace {

// Pads every line to the widest and joins them.
std::string JoinLines(Position pos, const std::vector<Measured>& lines, size_t bytes) {
  int64_t widest = 0;
  for (const auto& line : lines) widest = std::max(widest, line.width);
  const double p = std::clamp(pos, 0.0, 1.0);
  std::string out;
  out.reserve(bytes + lines.size() * static_cast<size_t>(widest));
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    const int64_t shortBy = widest - lines[i].width;
    // Halves round away from zero, so 5 spare columns at 0.5 become 3 left and 2 right, unlike the
    // centring in Render.
    const auto left = shortBy > 0 ? static_cast<int64_t>(std::round(static_cast<double>(shortBy) * p)) : 0;
    AppendSpaces(out, left);
    out += lines[i].text;
    AppendSpaces(out, shortBy - left);
  }
  return out;
}

}  // namespace

std::string JoinVertical(Position pos, const std::vector<std::string>& blocks) {
  std::vector<Measured> lines;
  size_t bytes = 0;
  for (const auto& block : blocks) {
    bytes += block.size() + 1;
    ForEachLine(block, [&](std::string_view line) { lines.push_back({line, LineWidth(line)}); });
  }
  return JoinLines(pos, lines, bytes);
}

// The text is moved into the block before it is measured, and widths gets one entry per line in
// ForEachLine's order, which JoinMeasured relies on.
MeasuredBlock Measure(std::string text) {
  MeasuredBlock block{std::move(text), {}};
  block.widths.reserve(static_cast<size_t>(Height(block.text)));
  ForEachLine(block.text, [&](std::string_view line) { block.widths.push_back(LineWidth(line)); });
  return block;
}

// Joins like JoinVertical but reuses the stored widths, so unchanged blocks aren't measured again.
// The pointers must not be null, and a block's text must not change after Measure, or the widths
// no longer match its lines.
std::string JoinMeasured(Position pos, const std::vector<const MeasuredBlock*>& blocks) {
  std::vector<Measured> lines;
  size_t bytes = 0;
  for (const MeasuredBlock* block : blocks) {
    bytes += block->text.size() + 1;
    size_t i = 0;
    ForEachLine(block->text, [&](std::string_view line) { lines.push_back({line, block->widths[i++]}); });
  }
  return JoinLines(pos, lines, bytes);
}

int64_t LineWidth(std::string_view line) {
  // Printable ASCII and CSI sequences (all of a colour sequence) are taken here byte by byte;
  // everything else goes through NextSegment.
  int64_t width = 0;
  const size_t n = line.size();
  size_t pos = 0;
  while (pos < n) {
    const auto c = static_cast<unsigned char>(line[pos]);
    // The subtraction wraps as unsigned, so one comparison accepts just 0x20..0x7e: 0x1f becomes
    // 0xff and fails.
    if (static_cast<unsigned char>(c - 0x20) < 0x5f) {
      ++width;
      ++pos;
      continue;
    }
    if (c == 0x1b && pos + 1 < n && line[pos + 1] == '[') {
      size_t i = pos + 2;  // parameters and intermediates (0x20..0x3f), then a final byte
      while (i < n && static_cast<unsigned char>(line[i] - 0x20) < 0x20) ++i;
      // A byte outside 0x40..0x7e doesn't belong to the sequence and is measured on the next pass.
      // A sequence cut off by the line's end also counts as zero columns.
      if (i < n && static_cast<unsigned char>(line[i] - 0x40) < 0x3f) ++i;
      pos = i;
      continue;
    }
    const Segment seg = NextSegment(line, pos);
    width += seg.width;
    pos += seg.size;
  }
  return width;
}

int64_t Width(std::string_view block) {
  int64_t widest = 0;
  ForEachLine(block, [&](std::string_view line) { widest = std::max(widest, LineWidth(line)); });
  return widest;
}

// Counts line breaks plus one, so an empty block has height 1 and "a\n" has height 2.
int64_t Height(std::string_view block) {
  return static_cast<int64_t>(std::count(block.begin(), block.end(), '\n')) + 1;
}

}  // namespace umbervault::tui
