#include "tui/style.h"

#include <algorithm>
#include <cmath>

#include "tui/text.h"

namespace umbervault::tui {
namespace {

struct BorderSet {
  std::string_view horizontal, vertical, topLeft, topRight, bottomLeft, bottomRight;
};

constexpr BorderSet kNormalBorder{"─", "│", "┌", "┐", "└", "┘"};
constexpr BorderSet kRoundedBorder{"─", "│", "╭", "╮", "╰", "╯"};

std::vector<std::string> SplitLines(std::string_view block) {
  std::vector<std::string> lines;
  ForEachLine(block, [&](std::string_view line) { lines.emplace_back(line); });
  return lines;
}

std::string Join(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

std::string Repeat(std::string_view unit, int64_t count) {
  std::string out;
  for (int64_t i = 0; i < count; ++i) out += unit;
  return out;
}

std::string Spaces(int64_t count) { return std::string(static_cast<size_t>(std::max<int64_t>(count, 0)), ' '); }

int64_t Widest(const std::vector<std::string>& lines) {
  int64_t widest = 0;
  for (const auto& line : lines) widest = std::max(widest, LineWidth(line));
  return widest;
}

// The SGR sequence that switches the style's attributes on ("" when it has none).
std::string Attributes(const Style& s) {
  std::string params;
  auto add = [&](const std::string& p) {
    if (!params.empty()) params += ';';
    params += p;
  };
  if (s.bold) add("1");
  if (s.italic) add("3");
  if (s.foreground >= 0 && s.foreground <= 255) add("38;5;" + std::to_string(s.foreground));
  return params.empty() ? "" : "\x1b[" + params + "m";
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
  std::vector<std::string> lines = SplitLines(text);

  const std::string on = Attributes(*this);
  for (auto& line : lines) {
    if (!on.empty() && !line.empty()) line = on + line + "\x1b[0m";
    line = Spaces(padLeft) + line + Spaces(padRight);
  }
  lines.insert(lines.begin(), static_cast<size_t>(padTop), std::string());
  lines.insert(lines.end(), static_cast<size_t>(padBottom), std::string());

  // Every line of a multi-line block is brought to the widest line's width.
  const int64_t widest = Widest(lines);
  if (lines.size() > 1) {
    for (auto& line : lines) {
      const int64_t shortBy = widest - LineWidth(line);
      if (shortBy <= 0) continue;
      if (align == Align::AlignCenter) {
        const int64_t left = shortBy / 2;
        line = Spaces(left) + line + Spaces(shortBy - left);
      } else {
        line += Spaces(shortBy);
      }
    }
  }

  if (border != BorderKind::BorderNone) {
    const BorderSet& b = border == BorderKind::BorderRounded ? kRoundedBorder : kNormalBorder;
    for (auto& line : lines) line = std::string(b.vertical) + line + std::string(b.vertical);
    const std::string bar = Repeat(b.horizontal, widest);
    lines.insert(lines.begin(), std::string(b.topLeft) + bar + std::string(b.topRight));
    lines.push_back(std::string(b.bottomLeft) + bar + std::string(b.bottomRight));
  }
  return Join(lines);
}

std::string JoinVertical(Position pos, const std::vector<std::string>& blocks) {
  std::vector<std::string> lines;
  for (const auto& block : blocks) {
    ForEachLine(block, [&](std::string_view line) { lines.emplace_back(line); });
  }
  const int64_t widest = Widest(lines);
  const double p = std::clamp(pos, 0.0, 1.0);
  for (auto& line : lines) {
    const int64_t shortBy = widest - LineWidth(line);
    if (shortBy <= 0) continue;
    const auto left = static_cast<int64_t>(std::round(static_cast<double>(shortBy) * p));
    line = Spaces(left) + line + Spaces(shortBy - left);
  }
  return Join(lines);
}

int64_t LineWidth(std::string_view line) {
  int64_t width = 0;
  for (size_t pos = 0; pos < line.size();) {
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

int64_t Height(std::string_view block) {
  return static_cast<int64_t>(std::count(block.begin(), block.end(), '\n')) + 1;
}

}  // namespace umbervault::tui
