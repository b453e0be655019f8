#include "ui/game_layout.h"

#include <algorithm>
#include <cstdlib>

namespace umbervault::ui {
namespace {

// Where a line that may give way stands.
enum class Section : int { MapRow, MapClosing, Panel, LogLine, LogClosing };

// A line that may give way: rank orders them (lowest first), then order.
struct Droppable {
  int64_t rank;
  int64_t order;
  Section where;
  size_t index;
};

int64_t distance(int64_t row, const GameShape& s) {
  if (row < s.partyTop) return s.partyTop - row;
  if (row > s.partyBottom) return row - s.partyBottom;
  return 0;
}

}  // namespace

int64_t fullHeight(const GameShape& s) {
  const auto rows = static_cast<int64_t>(s.mapBlank.size());
  const int64_t map = s.hasMap ? 1 + rows + (s.mapClosing ? 1 : 0) : 1;
  const int64_t panel = 2 + static_cast<int64_t>(s.panel.size());
  const int64_t log = s.logLines == 0 ? 1 : static_cast<int64_t>(s.logLines) + 1;
  return map + panel + log;
}

GameLayout fitGame(const GameShape& s, int64_t height) {
  GameLayout out;
  out.mapRows.assign(s.mapBlank.size(), true);
  out.mapClosing = s.hasMap ? s.mapClosing : true;
  out.panel.assign(s.panel.size(), true);
  out.lines = fullHeight(s);
  if (out.lines <= height) return out;

  std::vector<Droppable> drops;
  drops.reserve(s.mapBlank.size() + s.panel.size() + s.logLines + 2);
  if (out.mapClosing) drops.push_back({0, 0, Section::MapClosing, 0});
  drops.push_back({0, 1, Section::LogClosing, 0});
  const auto rows = static_cast<int64_t>(s.mapBlank.size());
  for (int64_t r = 0; r < rows; ++r) {
    const bool blank = s.mapBlank[static_cast<size_t>(r)];
    // Farthest first; of two rows as far, the lower one first.
    drops.push_back({blank ? 1 : 2, -(distance(r, s) * 2 * rows + r), Section::MapRow, static_cast<size_t>(r)});
  }
  for (size_t i = s.panel.size(); i-- > 0;) {
    const auto order = -static_cast<int64_t>(i);
    if (s.panel[i] == PanelKind::Blank) drops.push_back({3, order, Section::Panel, i});
    if (s.panel[i] == PanelKind::Skill) drops.push_back({4, order, Section::Panel, i});
  }
  for (size_t i = 0; i + 1 < s.logLines; ++i) drops.push_back({5, static_cast<int64_t>(i), Section::LogLine, i});
  std::stable_sort(drops.begin(), drops.end(), [](const Droppable& a, const Droppable& b) {
    return a.rank != b.rank ? a.rank < b.rank : a.order < b.order;
  });

  for (const Droppable& d : drops) {
    if (out.lines <= height) break;
    switch (d.where) {
      case Section::MapRow: out.mapRows[d.index] = false; break;
      case Section::MapClosing: out.mapClosing = false; break;
      case Section::Panel: out.panel[d.index] = false; break;
      case Section::LogLine: out.logFirst = d.index + 1; break;
      case Section::LogClosing: out.logClosing = false; break;
    }
    --out.lines;
  }
  return out;
}

}  // namespace umbervault::ui
