#include "ui/game_view.h"

#include <fmt/printf.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <optional>

#include "dungeon/render.h"
#include "dungeon/room.h"
#include "entity/monster.h"
#include "entity/player.h"
#include "tui/style.h"
#include "tui/text.h"
#include "ui/model.h"
#include "ui/sanitize.h"
#include "ui/store_requests.h"

namespace umbervault::ui {
namespace {

using game::GamePhase;

// A snapshot's floor before the game has started has neither rooms nor tiles.
bool hasFloor(const dungeon::Floor& floor) { return floor.Tiles != nullptr || !floor.Rooms.empty(); }

// Nothing but spaces between the escape sequences.
bool blankLine(std::string_view line) {
  // An empty line, or one made up of escape sequences alone, counts as blank because no visible
  // character is met.
  size_t i = 0;
  while (i < line.size()) {
    const tui::Segment seg = tui::NextSegment(line, i);
    if (seg.kind == tui::Segment::Kind::SegChar && !(seg.size == 1 && line[i] == ' ')) return false;
    i += seg.size;
  }
  return true;
}

// ---- the map ----

bool sameMap(const GameViewCache& c, const dungeon::Floor& floor) {
  return c.mapValid && c.tiles == floor.Tiles.get() && c.floorNumber == floor.Number &&
         c.currentRoom == floor.CurrentRoom && c.rooms == floor.Rooms;
}

void refreshMap(GameViewCache& c, const dungeon::Floor& floor) {
  c.mapValid = true;
  c.mapBlockValid = false;
  c.tiles = floor.Tiles.get();
  c.floorNumber = floor.Number;
  c.currentRoom = floor.CurrentRoom;
  c.rooms = floor.Rooms;
  c.hasMap = hasFloor(floor);
  c.mapBlank.clear();
  c.mapClosing = false;
  if (!c.hasMap) return;
  // Only which rows are blank is kept: the text is drawn again when a layout needs it.
  const std::string rows = dungeon::RenderFloor(floor, floor.CurrentRoom, true);
  tui::ForEachLine(rows, [&](std::string_view row) { c.mapBlank.push_back(blankLine(row)); });
  if (c.mapBlank.size() > 1 && rows.ends_with('\n')) {
    c.mapBlank.pop_back();
    c.mapClosing = true;
  }
}

// The map's header and the layout's rows of the floor.
std::string mapBlock(const dungeon::Floor& floor, const GameLayout& layout) {
  std::string text = tui::Style().Foreground(205).Bold().Render(fmt::sprintf("── Umbervault B%d ──", floor.Number));
  const std::string rows = dungeon::RenderFloor(floor, floor.CurrentRoom, true);
  size_t r = 0;
  tui::ForEachLine(rows, [&](std::string_view row) {
    if (r < layout.mapRows.size() && layout.mapRows[r]) {
      text += '\n';
      text += row;
    }
    ++r;
  });
  if (layout.mapClosing) text += '\n';
  return text;
}

// ---- the panel ----

// The panel as drawn for the snapshot, the target aside.
bool samePanel(const GameViewCache& c, const game::GameState& state, int64_t width) {
  if (!c.panelValid || c.phase != state.Phase || c.panelWidth != width ||
      c.timerShown != (state.TurnDeadline != game::Clock::time_point{}) || c.heroes.size() != state.Players.size() ||
      c.monsters.size() != state.Monsters.size()) {
    return false;
  }
  for (size_t i = 0; i < c.heroes.size(); ++i) {
    const entity::Player* p = state.Players[i].get();
    const GameViewCache::HeroKey& k = c.heroes[i];
    if (p == nullptr) {
      if (k.maxHP != -1) return false;
      continue;
    }
    if (k.name != p->Name || k.cls != p->Class || k.hp != p->HP || k.maxHP != p->MaxHP || k.gold != p->Gold ||
        k.dead != p->Dead || k.items != p->Inventory.size() || k.relics != p->Relics.size()) {
      return false;
    }
  }
  for (size_t i = 0; i < c.monsters.size(); ++i) {
    const entity::Monster* m = state.Monsters[i].get();
    const GameViewCache::MonsterKey& k = c.monsters[i];
    if (m == nullptr) {
      if (k.maxHP != -1) return false;
      continue;
    }
    if (k.name != m->Name || k.hp != m->HP || k.maxHP != m->MaxHP || k.taunted != m->TauntTarget) return false;
  }
  return true;
}

int64_t widestLine(const std::vector<PanelLine>& lines) {
  int64_t widest = 0;
  for (const auto& line : lines) widest = std::max(widest, line.width);
  return widest;
}

void refreshPanelLines(GameViewCache& c, const game::GameState& state, int64_t targetCursor, int64_t width,
                       game::Clock::time_point now);

// The bytes of a monster line (panelLines) before its target marker: the line's colour.
size_t markerOffset() {
  static const size_t at = [] {
    const std::string probe = tui::Style().Foreground(196).Render("x");
    return probe.find('x');
  }();
  return at;
}

// Which panel line shows which monster: the living ones, in order, as panelLines draws them.
void findMonsterLines(GameViewCache& c, const game::GameState& state) {
  c.monsterLine.assign(state.Monsters.size(), std::string::npos);
  if (state.Phase != GamePhase::PhaseCombat) return;
  size_t line = 0;
  while (line < c.panel.size() && c.panel[line].kind != PanelKind::Monster) ++line;
  for (size_t i = 0; i < state.Monsters.size() && line < c.panel.size(); ++i) {
    const entity::Monster* mon = state.Monsters[i].get();
    if (mon == nullptr || mon->HP <= 0) continue;
    c.monsterLine[i] = line++;
  }
}

void refreshPanel(GameViewCache& c, const game::GameState& state, int64_t targetCursor, int64_t width,
                  game::Clock::time_point now) {
  refreshPanelLines(c, state, targetCursor, width, now);
  findMonsterLines(c, state);
}

// Moves the target marker from the monster the panel marks to targetCursor's, in the panel's
// lines and in the frame built from them (the marker's two columns change, nothing else).
void moveTarget(GameViewCache& c, int64_t targetCursor) {
  const auto mark = [&](int64_t idx, std::string_view marker) {
    if (idx < 0 || idx >= static_cast<int64_t>(c.monsterLine.size())) return;
    const auto i = static_cast<size_t>(idx);
    if (c.monsterLine[i] == std::string::npos) return;
    c.panel[c.monsterLine[i]].text.replace(markerOffset(), marker.size(), marker);
    if (c.frameValid && i < c.markerAt.size() && c.markerAt[i] != std::string::npos) {
      c.frame.replace(c.markerAt[i], marker.size(), marker);
    }
  };
  mark(c.targetCursor, "  ");
  mark(targetCursor, "> ");
  c.targetCursor = targetCursor;
}

void refreshPanelLines(GameViewCache& c, const game::GameState& state, int64_t targetCursor, int64_t width,
                       game::Clock::time_point now) {
  c.panelValid = true;
  c.phase = state.Phase;
  c.targetCursor = targetCursor;
  c.panelWidth = width;
  c.timerShown = state.TurnDeadline != game::Clock::time_point{};
  c.heroes.clear();
  for (const auto& entry : state.Players) {
    if (const entity::Player* p = entry.get()) {
      c.heroes.push_back({p->Name, p->Class, p->HP, p->MaxHP, p->Gold, p->Dead, p->Inventory.size(), p->Relics.size()});
    } else {
      GameViewCache::HeroKey none;
      none.maxHP = -1;
      c.heroes.push_back(std::move(none));
    }
  }
  c.monsters.clear();
  for (const auto& entry : state.Monsters) {
    if (const entity::Monster* m = entry.get()) {
      c.monsters.push_back({m->Name, m->HP, m->MaxHP, m->TauntTarget});
    } else {
      GameViewCache::MonsterKey none;
      none.maxHP = -1;
      c.monsters.push_back(std::move(none));
    }
  }
  // Inside the border and its padding: width - 4 columns. A wider panel gets shorter HP bars
  // (down to 10 cells; only hero lines have them), then shorter names (down to 6 columns) and
  // wrapped nearby rooms.
  PanelOptions options;
  c.panel = panelLines(state, targetCursor, now, options);
  const int64_t room = width - 4;
  if (widestLine(c.panel) <= room) return;
  options.barWidth = std::max<int64_t>(10, options.barWidth - (widestLine(c.panel) - room));
  options.maxColumns = room;
  size_t line = 0;
  for (const auto& entry : state.Players) {
    const entity::Player* p = entry.get();
    if (p == nullptr) continue;
    PanelLine& hero = c.panel[line++];
    hero.text = heroLine(*p, options);
    hero.width = tui::LineWidth(hero.text);
  }
  // Still too wide: nearby rooms are wrapped (maxColumns), names are cut shorter; a name cut
  // short of a double-width character is a column narrower than asked, so cut again if need be.
  const auto widestBut = [&](PanelKind skip) {
    int64_t w = 0;
    for (const auto& l : c.panel) {
      if (l.kind != skip) w = std::max(w, l.width);
    }
    return w;
  };
  while (widestLine(c.panel) > room) {
    const int64_t over = widestBut(PanelKind::Nearby) - room;
    if (over > 0) options.nameColumns = std::max<int64_t>(6, options.nameColumns - over);
    c.panel = panelLines(state, targetCursor, now, options);
    if (over <= 0 || options.nameColumns == 6) break;
  }
}

// ---- the log ----

bool sameLog(const GameViewCache& c, const game::GameState& state, int64_t width) {
  if (!c.logValid || c.logWidth != width || c.logRaw != state.CombatLog) return false;
  size_t n = 0;
  for (const auto& entry : state.Players) {
    const entity::Player* p = entry.get();
    if (p == nullptr || p->Name.size() <= static_cast<size_t>(maxNameColumns)) continue;
    if (n >= c.longNames.size() || c.longNames[n] != p->Name) return false;
    ++n;
  }
  return n == c.longNames.size();
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  // An empty pattern matches at every position, so the loop below would not end.
  if (from.empty()) return;
  // The search resumes behind the inserted text, so a replacement that contains the pattern is not
  // replaced again.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

void refreshLog(GameViewCache& c, const game::GameState& state, int64_t width) {
  c.logValid = true;
  c.logWidth = width;
  c.logRaw = state.CombatLog;
  c.longNames.clear();
  // Names can be longer than bytes only by being wider than they are long: a name of at most
  // maxNameColumns bytes is drawn whole.
  for (const auto& entry : state.Players) {
    const entity::Player* p = entry.get();
    if (p != nullptr && p->Name.size() > static_cast<size_t>(maxNameColumns)) c.longNames.push_back(p->Name);
  }
  c.log.clear();
  for (const auto& raw : state.CombatLog) {
    std::string line = CleanText(raw);
    for (const auto& name : c.longNames) {
      const std::string clean = CleanText(name);
      if (tui::LineWidth(clean) > maxNameColumns) replaceAll(line, clean, CleanName(name));
    }
    // "  > " and the block's padding take five columns.
    if (5 + tui::LineWidth(line) > width) line = CutToColumns(line, std::max<int64_t>(width - 5, 1));
    c.log.push_back(std::move(line));
  }
}

std::string logBlock(const GameViewCache& c, const GameLayout& layout) {
  if (c.log.empty()) return "";
  std::string text;
  for (size_t i = layout.logFirst; i < c.log.size(); ++i) {
    text += "  > ";
    text += c.log[i];
    text += '\n';
  }
  if (!layout.logClosing && !text.empty()) text.pop_back();
  return tui::Style().Foreground(228).PaddingLeft(1).Render(text);
}

// ---- the frame ----

GameShape shapeOf(const GameViewCache& c, const game::GameState& state) {
  GameShape shape;
  shape.hasMap = c.hasMap;
  if (c.hasMap) {
    shape.mapBlank = c.mapBlank;
    shape.mapClosing = c.mapClosing;
    const dungeon::Floor& floor = state.Floor;
    if (floor.CurrentRoom >= 0 && floor.CurrentRoom < static_cast<int64_t>(floor.Rooms.size())) {
      const dungeon::Room& here = floor.Rooms[static_cast<size_t>(floor.CurrentRoom)];
      shape.partyTop = here.Y;
      shape.partyBottom = here.Y + std::max<int64_t>(here.H, 1) - 1;
    }
  }
  shape.panel.reserve(c.panel.size());
  for (const auto& line : c.panel) shape.panel.push_back(line.kind);
  shape.logLines = c.log.size();
  return shape;
}

// Byte offset of the start of line index in text.
size_t lineStart(std::string_view text, size_t index) {
  size_t at = 0;
  for (size_t i = 0; i < index && at != std::string_view::npos; ++i) {
    at = text.find('\n', at);
    if (at != std::string_view::npos) ++at;
  }
  return at == std::string_view::npos ? text.size() : at;
}

void buildFrame(GameViewCache& c, const game::GameState& state, int64_t width, int64_t height,
                game::Clock::time_point now) {
  c.frameValid = true;
  c.width = width;
  c.height = height;
  c.timerText.clear();
  c.timerAt = c.timerEnd = 0;
  const GameLayout layout = fitGame(shapeOf(c, state), height);

  PanelLine timer;
  std::vector<const PanelLine*> shown;
  shown.reserve(c.panel.size());
  size_t timerIndex = 0;
  int64_t widestOther = 0;
  for (size_t i = 0; i < c.panel.size(); ++i) {
    if (!layout.panel[i]) continue;
    if (c.panel[i].kind == PanelKind::Timer) {
      timer = {PanelKind::Timer, timerLine(state.TurnDeadline - now), 0};
      timer.width = tui::LineWidth(timer.text);
      c.timerText = timer.text;
      timerIndex = shown.size();
      shown.push_back(&timer);
    } else {
      widestOther = std::max(widestOther, c.panel[i].width);
      shown.push_back(&c.panel[i]);
    }
  }
  tui::MeasuredBlock panel;
  const int64_t boxWidth = appendBox(panel.text, shown);
  panel.widths.assign(shown.size() + 2, boxWidth);
  c.boxInner = boxWidth - 2;
  c.innerWithoutTimer = widestOther + 2;

  std::vector<const tui::MeasuredBlock*> parts;
  parts.reserve(3);
  tui::MeasuredBlock empty = tui::Measure("");
  size_t mapLines = 0;
  if (c.hasMap) {
    if (!c.mapBlockValid || c.mapBlockRows != layout.mapRows || c.mapBlockClosing != layout.mapClosing) {
      c.mapBlock = tui::Measure(mapBlock(state.Floor, layout));
      c.mapBlockRows = layout.mapRows;
      c.mapBlockClosing = layout.mapClosing;
      c.mapBlockValid = true;
    }
    parts.push_back(&c.mapBlock);
    mapLines = c.mapBlock.widths.size();
  } else if (layout.mapClosing) {
    parts.push_back(&empty);
    mapLines = 1;
  }
  parts.push_back(&panel);
  tui::MeasuredBlock log;
  if (!c.log.empty() || layout.logClosing) {
    log = tui::Measure(logBlock(c, layout));
    parts.push_back(&log);
  }
  c.frame = tui::JoinMeasured(tui::Left, parts);
  c.frameWidth = 0;
  for (const tui::MeasuredBlock* b : parts) {
    for (int64_t w : b->widths) c.frameWidth = std::max(c.frameWidth, w);
  }
  // Where each shown monster line's marker is: after the border, the padding and the colour.
  c.markerAt.assign(c.monsterLine.size(), std::string::npos);
  size_t at = lineStart(c.frame, mapLines + 1);  // the panel's first line under its top border
  for (size_t i = 0; i < c.panel.size(); ++i) {
    if (!layout.panel[i]) continue;
    if (c.panel[i].kind == PanelKind::Monster) {
      for (size_t m = 0; m < c.monsterLine.size(); ++m) {
        if (c.monsterLine[m] == i) c.markerAt[m] = at + std::string_view("│ ").size() + markerOffset();
      }
    }
    at = c.frame.find('\n', at);
    if (at == std::string::npos) break;
    ++at;
  }
  if (!c.timerText.empty()) {
    c.timerAt = lineStart(c.frame, mapLines + 1 + timerIndex);
    const size_t end = c.frame.find('\n', c.timerAt);
    c.timerEnd = end == std::string::npos ? c.frame.size() : end;
  }
}

// Rewrites the timer's line of the last frame; false when it cannot be done in place.
bool updateTimer(GameViewCache& c, const game::GameState& state, game::Clock::time_point now) {
  // No timer drawn: the panel's key holds whether one is (deadline set or not, phase).
  if (c.timerText.empty()) return true;
  // The timer's text without its style is short enough to need no heap (timerLine's format).
  const double seconds = std::chrono::duration<double>(state.TurnDeadline - now).count();
  const std::string plain = fmt::sprintf("  Timer: %.1fs", std::max(0.0, seconds));
  static const auto [on, off] = [] {
    const std::string probe = timerLine(std::chrono::seconds(1));
    const size_t at = probe.find("  Timer: 1.0s");
    return std::pair<std::string, std::string>(probe.substr(0, at), probe.substr(at + std::string_view("  Timer: 1.0s").size()));
  }();
  const std::string_view shown = std::string_view(c.timerText).substr(on.size(), c.timerText.size() - on.size() - off.size());
  if (shown == plain) return true;
  if (plain.size() == shown.size()) {  // as wide as before: the text changes in place
    c.timerText.replace(on.size(), plain.size(), plain);
    c.frame.replace(c.timerAt + std::string_view("│ ").size() + on.size(), plain.size(), plain);
    return true;
  }
  std::string timer = timerLine(state.TurnDeadline - now);
  const int64_t w = tui::LineWidth(timer);
  if (w + 2 > c.innerWithoutTimer) return false;
  // As the box draws it: border, padding, the line, padding, spaces to the widest, border;
  // then spaces to the frame's widest line.
  std::string line = "│ ";
  line += timer;
  line += ' ';
  line.append(static_cast<size_t>(c.boxInner - w - 2), ' ');
  line += "│";
  line.append(static_cast<size_t>(std::max<int64_t>(c.frameWidth - c.boxInner - 2, 0)), ' ');
  c.frame.replace(c.timerAt, c.timerEnd - c.timerAt, line);
  c.timerEnd = c.timerAt + line.size();
  c.timerText = std::move(timer);
  return true;
}

}  // namespace

std::string renderMap(const dungeon::Floor& floor) {
  if (!hasFloor(floor)) return "";
  std::string map = tui::Style().Foreground(205).Bold().Render(fmt::sprintf("── Umbervault B%d ──", floor.Number));
  map += '\n';
  map += dungeon::RenderFloor(floor, floor.CurrentRoom, true);
  return map;
}

std::string renderCombatLog(const std::vector<std::string>& lines) {
  if (lines.empty()) return "";
  std::string text;
  for (const auto& line : lines) {
    text += "  > ";
    text += CleanText(line);
    text += '\n';
  }
  return tui::Style().Foreground(228).PaddingLeft(1).Render(text);
}

std::string renderGame(const game::GameState& state, int64_t width, int64_t height, int64_t targetCursor) {
  GameViewCache cache;
  return renderGame(state, width, height, targetCursor, cache);
}

std::string renderGame(const game::GameState& state, int64_t width, int64_t height, int64_t targetCursor,
                       GameViewCache& cache, game::Clock::time_point now) {
  return drawGame(state, width, height, targetCursor, cache, now);
}

const std::string& drawGame(const game::GameState& state, int64_t width, int64_t height, int64_t targetCursor,
                            GameViewCache& cache, game::Clock::time_point now) {
  bool changed = !cache.frameValid || cache.width != width || cache.height != height;
  if (!sameMap(cache, state.Floor)) {
    refreshMap(cache, state.Floor);
    cache.panelValid = false;  // the nearby rooms are drawn from the floor's rooms
    changed = true;
  }
  if (!samePanel(cache, state, width)) {
    refreshPanel(cache, state, targetCursor, width, now);
    changed = true;
  } else if (cache.targetCursor != targetCursor) {
    moveTarget(cache, targetCursor);
  }
  if (!sameLog(cache, state, width)) {
    refreshLog(cache, state, width);
    changed = true;
  }
  if (changed || !updateTimer(cache, state, now)) buildFrame(cache, state, width, height, now);
  return cache.frame;
}

// ---- input ----

namespace {

// This connection's own hero in the snapshot (hero ids index the party), or nullptr.
const entity::Player* ownHero(const Model& m) {
  const auto& party = m.gameState.Players;
  if (m.heroID < 0 || m.heroID >= static_cast<int64_t>(party.size())) return nullptr;
  return party[static_cast<size_t>(m.heroID)].get();
}

tui::Cmd actionKey(Model& m, const tui::KeyMsg& key) {
  const game::GameState& state = m.gameState;
  // A dead hero's keys do nothing, but polling goes on so that the player can watch the fight.
  if (const entity::Player* me = ownHero(m); me != nullptr && me->Dead) return pollOnce(m);
  if (isKey(key, {"tab"}) || key.Code == static_cast<int64_t>(tui::KeyCode::KeyTab)) {
    if (!state.Monsters.empty()) {
      const auto count = static_cast<int64_t>(state.Monsters.size());
      // Wraps past the last monster and also brings a negative cursor into range: with 3 monsters,
      // 2 becomes 0 and -3 becomes 1.
      m.targetCursor = ((m.targetCursor + 1) % count + count) % count;
    }
    return pollOnce(m);
  }
  if (m.session == nullptr) return tui::NoCmd();
  // Attack and skill carry the cursor as their target; the other actions pass 0.
  game::PlayerAction action;
  if (key.Text == "1") {
    action = {game::ActionType::ActionAttack, m.targetCursor};
  } else if (key.Text == "2") {
    action = {game::ActionType::ActionSkill, m.targetCursor};
  } else if (key.Text == "3") {
    action = {game::ActionType::ActionItem, 0};
  } else if (key.Text == "4") {
    action = {game::ActionType::ActionFlee, 0};
  } else if (key.Text == "5") {
    action = {game::ActionType::ActionWait, 0};
  } else {
    return pollOnce(m);
  }
  (void)m.session->SubmitAction(m.heroID, action);
  return pollOnce(m);
}

tui::Cmd exploringKey(Model& m, const tui::KeyMsg& key) {
  if (key.Text.size() == 1 && key.Text[0] >= '0' && key.Text[0] <= '9') {
    if (m.session == nullptr) return tui::NoCmd();
    m.session->EnterRoom(key.Text[0] - '0');
    // Reads the state again so that a fight started by this move is seen at once and polling
    // begins. A shop or game over is picked up by updateGame on the next message.
    m.gameState = m.session->GetState();
    return m.gameState.Phase == GamePhase::PhaseCombat ? pollOnce(m) : tui::NoCmd();
  }
  if (isQuit(key)) return tui::QuitCmd();
  return tui::NoCmd();
}

}  // namespace

tui::Cmd updateGame(Model& m, const tui::Msg& msg) {
  if (m.session != nullptr) m.gameState = m.session->GetState();
  const game::GameState& state = m.gameState;
  if (state.GameOver) {
    // A hero who joined after the end watches the result but did not play the run.
    std::optional<store::RunRecord> run;
    if (game::PlayedTheRun(state, m.heroID)) {
      int64_t score = 0;
      for (const auto& entry : state.Players) {
        if (const entity::Player* p = entry.get()) score += p->Gold;
      }
      run = store::RunRecord{m.playerName, state.FloorNum, score};
    }
    m.screen = ui::screen::screenResult;
    requestResultRankings(m, std::move(run));
    return tui::NoCmd();
  }
  if (state.Phase == GamePhase::PhaseShop) {
    m.screen = ui::screen::screenShop;
    return tui::NoCmd();
  }
  if (tui::MsgAs<tickMsg>(msg) != nullptr) {
    return state.Phase == GamePhase::PhaseCombat ? pollOnce(m) : tui::NoCmd();
  }
  const auto* key = std::get_if<tui::KeyMsg>(&msg);
  if (key == nullptr) return tui::NoCmd();
  switch (state.Phase) {
    case GamePhase::PhaseExploring: return exploringKey(m, *key);
    case GamePhase::PhaseCombat: return actionKey(m, *key);
    default: return tui::NoCmd();
  }
}

}  // namespace umbervault::ui
