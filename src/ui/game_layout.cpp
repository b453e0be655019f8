/*
 * Adds up the frame's height and, when it exceeds the terminal, hides single lines until it fits.
 * fitGame starts with everything shown, lists the lines that may go as droppable entries, sorts
 * them by rank and order, and takes them from the front. If the entries run out first, the result
 * stays taller than the terminal.
 */
#include "ui/game_layout.h"

#include <algorithm>
#include <cstdlib>

namespace umbervault::ui {
namespace {

enum class part : int { MapRow, MapClosing, Panel, LogLine, LogClosing };

// A line that may give way: rank orders them (lowest first), then order.
struct droppable {
  int64_t rank;
  int64_t order;
  part where;
  size_t index;
};

int64_t distance(int64_t row, const gameShape& s) {
  if (row < s.partyTop) return s.partyTop - row;
  if (row > s.partyBottom) return row - s.partyBottom;
  return 0;
}

}  // namespace

// With 10 floor rows and a closing line, 5 panel lines and 3 log lines: 12 + 7 + 4 = 23. A missing
// map or an empty log still counts as one line.
int64_t fullHeight(const gameShape& s) {
  const auto rows = static_cast<int64_t>(s.mapBlank.size());
  const int64_t map = s.hasMap ? 1 + rows + (s.mapClosing ? 1 : 0) : 1;
  const int64_t panel = 2 + static_cast<int64_t>(s.panel.size());
  const int64_t log = s.logLines == 0 ? 1 : static_cast<int64_t>(s.logLines) + 1;
  return map + panel + log;
}

gameLayout fitGame(const gameShape& s, int64_t height) {
  gameLayout out;
  out.mapRows.assign(s.mapBlank.size(), true);
  // Without a map the flag stands for its single empty line, so that line can be dropped too.
  out.mapClosing = s.hasMap ? s.mapClosing : true;
  out.panel.assign(s.panel.size(), true);
  out.lines = fullHeight(s);
  if (out.lines <= height) return out;

  std::vector<droppable> drops;
  drops.reserve(s.mapBlank.size() + s.panel.size() + s.logLines + 2);
  if (out.mapClosing) drops.push_back({0, 0, part::MapClosing, 0});
  drops.push_back({0, 1, part::LogClosing, 0});
  const auto rows = static_cast<int64_t>(s.mapBlank.size());
  for (int64_t r = 0; r < rows; ++r) {
    // Multiplying by 2 * rows lets distance outweigh the row number. With 10 rows and the party in
    // rows 4 to 6, rows 1 and 9 are both 3 away and get -61 and -69, so row 9 goes first.
    const bool blank = s.mapBlank[static_cast<size_t>(r)];
    // Farthest first; of two rows as far, the lower one first.
    drops.push_back({blank ? 1 : 2, -(distance(r, s) * 2 * rows + r), part::MapRow, static_cast<size_t>(r)});
  }
  for (size_t i = s.panel.size(); i-- > 0;) {
    const auto order = -static_cast<int64_t>(i);
    if (s.panel[i] == panelKind::Blank) drops.push_back({3, order, part::Panel, i});
    if (s.panel[i] == panelKind::Skill) drops.push_back({4, order, part::Panel, i});
  }
  // Stops before the newest log line, which therefore never enters the list.
  for (size_t i = 0; i + 1 < s.logLines; ++i) drops.push_back({5, static_cast<int64_t>(i), part::LogLine, i});
  std::stable_sort(drops.begin(), drops.end(), [](const droppable& a, const droppable& b) {
    return a.rank != b.rank ? a.rank < b.rank : a.order < b.order;
  });

  for (const droppable& d : drops) {
    if (out.lines <= height) break;
    switch (d.where) {
      case part::MapRow: out.mapRows[d.index] = false; break;
      case part::MapClosing: out.mapClosing = false; break;
      case part::Panel: out.panel[d.index] = false; break;
      case part::LogLine: out.logFirst = d.index + 1; break;
      case part::LogClosing: out.logClosing = false; break;
    }
    --out.lines;
  }
  return out;
}

}  // namespace umbervault::ui
