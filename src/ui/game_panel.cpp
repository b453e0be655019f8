#include "ui/game_panel.h"

#include <fmt/printf.h>

#include <algorithm>
#include <array>
#include <chrono>

#include "dungeon/room.h"
#include "entity/monster.h"
#include "entity/player.h"
#include "tui/style.h"
#include "ui/game_view.h"

namespace umbervault::ui {
namespace {

using game::GamePhase;

std::string_view skillText(entity::Class c) {
  switch (c) {
    case entity::Class::ClassWarrior: return "Skill: Taunt - enemies attack you for 2 turns";
    case entity::Class::ClassMage: return "Skill: Fireball - AoE 0.8x dmg to all enemies";
    case entity::Class::ClassHealer: return "Skill: Heal - restore 30 HP to an ally";
    case entity::Class::ClassRogue: return "Skill: Scout - reveal neighboring rooms";
  }
  return "";
}

// The lines that never change, styled once.
const std::string& actionsText() {
  static const std::string line =
      tui::Style().Bold().Render("[1]Attack  [2]Skill  [3]Item  [4]Flee  [5]Wait  [Tab]Target");
  return line;
}

// Finds the class by its position in AllClasses. The array has one extra slot with a rendered
// empty text, so a class that is not listed still gets a valid reference.
const std::string& skillLine(entity::Class c) {
  static const auto lines = [] {
    const tui::Style skill = tui::Style().Foreground(240).Italic();
    std::array<std::string, entity::AllClasses.size() + 1> out;
    for (size_t i = 0; i < entity::AllClasses.size(); ++i) out[i] = skill.Render(skillText(entity::AllClasses[i]));
    out.back() = skill.Render("");
    return out;
  }();
  for (size_t i = 0; i < entity::AllClasses.size(); ++i) {
    if (entity::AllClasses[i] == c) return lines[i];
  }
  return lines.back();
}

}  // namespace

std::string heroLine(const entity::Player& p, const PanelOptions& o) {
  std::string text = fmt::sprintf("%s (%s) %s %d/%d%s  Gold: %d", CutToColumns(CleanText(p.Name), o.nameColumns),
                                  entity::String(p.Class), renderHPBar(p.HP, p.MaxHP, o.barWidth), p.HP, p.MaxHP,
                                  p.Dead ? " [DEAD]" : "", p.Gold);
  if (!p.Inventory.empty() || !p.Relics.empty()) {
    text += fmt::sprintf("  Items:%d Relics:%d", p.Inventory.size(), p.Relics.size());
  }
  return text;
}

namespace {

// text as Style().Foreground(196).Render draws one line: the colour, the text, a reset.
void appendRed(std::string& out, std::string_view text) {
  // Takes the colour sequence from a rendered probe: whatever Render writes before the "x" is the
  // prefix. This relies on the prefix holding no "x" itself.
  static const std::string on = [] {
    const std::string probe = tui::Style().Foreground(196).Render("x");
    return probe.substr(0, probe.find('x'));
  }();
  if (text.empty()) return;
  out += on;
  out += text;
  out += "\x1b[0m";
}

void addCombat(std::vector<PanelLine>& out, const game::GameState& state, int64_t targetCursor,
               game::Clock::time_point now, const PanelOptions& o) {
  out.push_back({PanelKind::Blank, ""});
  for (size_t i = 0; i < state.Monsters.size(); ++i) {
    const entity::Monster* mon = state.Monsters[i].get();
    if (mon == nullptr || mon->HP <= 0) continue;
    const auto idx = static_cast<int64_t>(i);
    // The bar keeps its own colours; the text around it stays red.
    std::string text;
    text.reserve(160);
    appendRed(text, fmt::sprintf("%s[%d] %s ", idx == targetCursor ? "> " : "  ", idx,
                                 CutToColumns(CleanText(mon->Name), o.nameColumns)));
    text += renderHPBar(mon->HP, mon->MaxHP, 15);
    appendRed(text, fmt::sprintf(" %d/%d%s", mon->HP, mon->MaxHP, mon->TauntTarget ? " [TAUNTED]" : ""));
    out.push_back({PanelKind::Monster, std::move(text)});
  }
  out.push_back({PanelKind::Blank, ""});
  out.push_back({PanelKind::Actions, actionsText()});
  if (state.TurnDeadline != game::Clock::time_point{}) {
    out.push_back({PanelKind::Timer, timerLine(state.TurnDeadline - now)});
  }
  for (const auto& entry : state.Players) {
    const entity::Player* p = entry.get();
    if (p != nullptr && !p->Dead) out.push_back({PanelKind::Skill, skillLine(p->Class)});
  }
  out.push_back({PanelKind::Blank, ""});  // the last line's break
}

void addExploring(std::vector<PanelLine>& out, const game::GameState& state, const PanelOptions& o) {
  const dungeon::Floor& floor = state.Floor;
  if (floor.CurrentRoom >= 0 && floor.CurrentRoom < static_cast<int64_t>(floor.Rooms.size())) {
    const dungeon::Room& here = floor.Rooms[static_cast<size_t>(floor.CurrentRoom)];
    if (!here.Neighbors.empty()) {
      out.push_back({PanelKind::Blank, ""});
      constexpr std::string_view kHead = "Nearby rooms: ";
      std::string line(kHead);
      int64_t columns = static_cast<int64_t>(kHead.size());
      for (int64_t n : here.Neighbors) {
        if (n < 0 || n >= static_cast<int64_t>(floor.Rooms.size())) continue;
        const dungeon::Room& room = floor.Rooms[static_cast<size_t>(n)];
        const std::string entry =
            fmt::sprintf("[%d]%s  ", n, room.Cleared ? std::string_view("Cleared") : dungeon::String(room.Type));
        const auto width = static_cast<int64_t>(entry.size());
        // A narrow panel continues the list on the next line, under the first entry.
        if (o.maxColumns > 0 && columns + width > o.maxColumns && columns > static_cast<int64_t>(kHead.size())) {
          out.push_back({PanelKind::Nearby, std::move(line)});
          line = std::string(kHead.size(), ' ');
          columns = static_cast<int64_t>(kHead.size());
        }
        line += entry;
        columns += width;
      }
      out.push_back({PanelKind::Nearby, std::move(line)});
    }
  }
  out.push_back({PanelKind::Prompt, "Enter room number to move, [Q] quit"});
}

}  // namespace

// Converts to fractional seconds so that the tenths survive; a deadline already passed shows as
// 0.0s.
std::string timerLine(game::Clock::duration left) {
  const double seconds = std::chrono::duration<double>(left).count();
  return tui::Style().Foreground(226).Bold().Render(fmt::sprintf("  Timer: %.1fs", std::max(0.0, seconds)));
}

std::vector<PanelLine> panelLines(const game::GameState& state, int64_t targetCursor, game::Clock::time_point now,
                                  const PanelOptions& options) {
  std::vector<PanelLine> out;
  out.reserve(state.Players.size() + state.Monsters.size() + 12);
  for (const auto& entry : state.Players) {
    if (const entity::Player* p = entry.get()) out.push_back({PanelKind::Hero, heroLine(*p, options)});
  }
  switch (state.Phase) {
    case GamePhase::PhaseCombat: addCombat(out, state, targetCursor, now, options); break;
    case GamePhase::PhaseExploring: addExploring(out, state, options); break;
    default:
      if (!out.empty()) out.push_back({PanelKind::Blank, ""});  // the last hero line's break
      break;
  }
  if (out.empty()) out.push_back({PanelKind::Blank, ""});
  for (PanelLine& line : out) line.width = tui::LineWidth(line.text);
  return out;
}

std::string boxPanel(std::string_view text) { return tui::Style().NormalBorder().Padding(0, 1).Render(text); }

int64_t appendBox(std::string& out, const std::vector<const PanelLine*>& lines) {
  int64_t inner = 0;
  for (const PanelLine* line : lines) inner = std::max(inner, line->width + 2);
  const auto rule = [&](std::string_view left, std::string_view right) {
    out += left;
    for (int64_t i = 0; i < inner; ++i) out += "─";
    out += right;
  };
  rule("┌", "┐");
  for (const PanelLine* line : lines) {
    out += "\n│ ";
    out += line->text;
    out.append(static_cast<size_t>(inner - line->width - 1), ' ');
    out += "│";
  }
  out += '\n';
  rule("└", "┘");
  return inner + 2;
}

std::string renderHUD(const game::GameState& state, int64_t targetCursor) {
  return renderHUD(state, targetCursor, game::Clock::now());
}

std::string renderHUD(const game::GameState& state, int64_t targetCursor, game::Clock::time_point now) {
  std::string text;
  text.reserve(4096);
  bool first = true;
  for (const PanelLine& line : panelLines(state, targetCursor, now)) {
    if (!first) text += '\n';
    first = false;
    text += line.text;
  }
  return boxPanel(text);
}

namespace {

std::string drawBar(int64_t filled, int64_t width) {
  constexpr std::string_view kFull = "█", kEmpty = "░";
  std::string full, empty;
  full.reserve(static_cast<size_t>(filled) * kFull.size());
  for (int64_t i = 0; i < filled; ++i) full += kFull;
  // The guard matters for a negative width: with filled at 0 the difference would be negative, and
  // the cast would turn it into a huge size.
  if (width > filled) empty.reserve(static_cast<size_t>(width - filled) * kEmpty.size());
  for (int64_t i = filled; i < width; ++i) empty += kEmpty;
  std::string bar = tui::Style().Foreground(46).Render(full);
  bar += tui::Style().Foreground(196).Render(empty);
  return bar;
}

// Every bar the panel draws (widths up to 20 cells), drawn once.
constexpr int64_t kTableWidth = 20;
// Row w holds the bars for 0 to w filled cells. There is no bounds check here, so callers must
// pass 0 <= filled <= width <= kTableWidth; renderHPBar ensures this with its clamp and width
// test. The reference stays valid because the table is static and never changed.
const std::string& tableBar(int64_t filled, int64_t width) {
  static const auto table = [] {
    std::vector<std::vector<std::string>> bars(kTableWidth + 1);
    for (int64_t w = 0; w <= kTableWidth; ++w) {
      for (int64_t f = 0; f <= w; ++f) bars[static_cast<size_t>(w)].push_back(drawBar(f, w));
    }
    return bars;
  }();
  return table[static_cast<size_t>(width)][static_cast<size_t>(filled)];
}

}  // namespace

// A max of 0 returns early, before the division. Multiplying first keeps the precision of the
// integer division: 85 of 120 at width 20 is 1700 / 120 = 14 cells. It rounds down, so 1 of 120
// fills none. The clamp covers HP outside the range: 130 of 120 gives 21, cut to 20, and negative
// HP gives an empty bar.
std::string renderHPBar(int64_t current, int64_t max, int64_t width) {
  if (max == 0) return "";
  const int64_t filled = std::clamp<int64_t>(current * width / max, 0, std::max<int64_t>(width, 0));
  if (width >= 0 && width <= kTableWidth) return tableBar(filled, width);
  return drawBar(filled, width);
}

}  // namespace umbervault::ui
