#include "ui/game_view.h"

#include <fmt/printf.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>

#include "dungeon/render.h"
#include "dungeon/room.h"
#include "entity/monster.h"
#include "entity/player.h"
#include "tui/style.h"
#include "ui/model.h"
#include "ui/sanitize.h"

namespace umbervault::ui {
namespace {

using game::GamePhase;

// A snapshot's floor before the game has started has neither rooms nor tiles.
bool hasFloor(const dungeon::Floor& floor) { return floor.Tiles != nullptr || !floor.Rooms.empty(); }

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
const std::string& actionsLine() {
  static const std::string line =
      tui::Style().Bold().Render("[1]Attack  [2]Skill  [3]Item  [4]Flee  [5]Wait  [Tab]Target") + "\n";
  return line;
}

const std::string& skillLine(entity::Class c) {
  static const auto lines = [] {
    const tui::Style skill = tui::Style().Foreground(240).Italic();
    std::array<std::string, entity::AllClasses.size()> out;
    for (size_t i = 0; i < out.size(); ++i) out[i] = skill.Render(skillText(entity::AllClasses[i])) + "\n";
    return out;
  }();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (entity::AllClasses[i] == c) return lines[i];
  }
  static const std::string unknown = tui::Style().Foreground(240).Italic().Render("") + "\n";
  return unknown;
}

void appendHeroLine(std::string& text, const entity::Player& p) {
  text += fmt::sprintf("%s (%s) %s %d/%d%s  Gold: %d", CleanName(p.Name), entity::String(p.Class),
                       renderHPBar(p.HP, p.MaxHP, 20), p.HP, p.MaxHP, p.Dead ? " [DEAD]" : "", p.Gold);
  if (!p.Inventory.empty() || !p.Relics.empty()) {
    text += fmt::sprintf("  Items:%d Relics:%d", p.Inventory.size(), p.Relics.size());
  }
  text += '\n';
}

void appendTimerLine(std::string& text, const game::GameState& state) {
  using Deadline = game::Clock::time_point;
  if (state.TurnDeadline == Deadline{}) return;
  const auto left = std::chrono::duration<double>(state.TurnDeadline - game::Clock::now()).count();
  text += tui::Style().Foreground(226).Bold().Render(fmt::sprintf("  Timer: %.1fs", std::max(0.0, left)));
  text += '\n';
}

void appendCombatPanel(std::string& text, const game::GameState& state, int64_t targetCursor) {
  const tui::Style red = tui::Style().Foreground(196);
  text += '\n';
  for (size_t i = 0; i < state.Monsters.size(); ++i) {
    const entity::Monster* mon = state.Monsters[i].get();
    if (mon == nullptr || mon->HP <= 0) continue;
    const auto idx = static_cast<int64_t>(i);
    // The bar keeps its own colours; the text around it stays red.
    text += red.Render(fmt::sprintf("%s[%d] %s ", idx == targetCursor ? "> " : "  ", idx, CleanName(mon->Name)));
    text += renderHPBar(mon->HP, mon->MaxHP, 15);
    text += red.Render(fmt::sprintf(" %d/%d%s", mon->HP, mon->MaxHP, mon->TauntTarget ? " [TAUNTED]" : ""));
    text += '\n';
  }
  text += '\n';
  text += actionsLine();
  appendTimerLine(text, state);
  for (const auto& entry : state.Players) {
    const entity::Player* p = entry.get();
    if (p != nullptr && !p->Dead) text += skillLine(p->Class);
  }
}

void appendExploringPanel(std::string& text, const game::GameState& state) {
  const dungeon::Floor& floor = state.Floor;
  if (floor.CurrentRoom >= 0 && floor.CurrentRoom < static_cast<int64_t>(floor.Rooms.size())) {
    const dungeon::Room& here = floor.Rooms[static_cast<size_t>(floor.CurrentRoom)];
    if (!here.Neighbors.empty()) {
      text += "\nNearby rooms: ";
      for (int64_t n : here.Neighbors) {
        if (n < 0 || n >= static_cast<int64_t>(floor.Rooms.size())) continue;
        const dungeon::Room& room = floor.Rooms[static_cast<size_t>(n)];
        text += fmt::sprintf("[%d]%s  ", n, room.Cleared ? std::string_view("Cleared") : dungeon::String(room.Type));
      }
      text += "\n";
    }
  }
  text += "Enter room number to move, [Q] quit";
}

}  // namespace

std::string renderHPBar(int64_t current, int64_t max, int64_t width) {
  if (max == 0) return "";
  const int64_t filled = std::clamp<int64_t>(current * width / max, 0, std::max<int64_t>(width, 0));
  constexpr std::string_view kFull = "█", kEmpty = "░";
  std::string full, empty;
  full.reserve(static_cast<size_t>(filled) * kFull.size());
  for (int64_t i = 0; i < filled; ++i) full += kFull;
  if (width > filled) empty.reserve(static_cast<size_t>(width - filled) * kEmpty.size());
  for (int64_t i = filled; i < width; ++i) empty += kEmpty;
  std::string bar = tui::Style().Foreground(46).Render(full);
  bar += tui::Style().Foreground(196).Render(empty);
  return bar;
}

std::string renderMap(const dungeon::Floor& floor) {
  if (!hasFloor(floor)) return "";
  std::string map = tui::Style().Foreground(205).Bold().Render(fmt::sprintf("── Umbervault B%d ──", floor.Number));
  map += '\n';
  map += dungeon::RenderFloor(floor, floor.CurrentRoom, true);
  return map;
}

std::string renderHUD(const game::GameState& state, int64_t targetCursor) {
  std::string text;
  text.reserve(4096);
  for (const auto& entry : state.Players) {
    if (const entity::Player* p = entry.get()) appendHeroLine(text, *p);
  }
  switch (state.Phase) {
    case GamePhase::PhaseCombat: appendCombatPanel(text, state, targetCursor); break;
    case GamePhase::PhaseExploring: appendExploringPanel(text, state); break;
    default: break;
  }
  return tui::Style().NormalBorder().Padding(0, 1).Render(text);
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
  gameViewCache cache;
  return renderGame(state, width, height, targetCursor, cache);
}

std::string renderGame(const game::GameState& state, int64_t /*width*/, int64_t /*height*/, int64_t targetCursor,
                       gameViewCache& cache) {
  if (std::string map = renderMap(state.Floor); map != cache.map.text) cache.map = tui::Measure(std::move(map));
  const tui::MeasuredBlock hud = tui::Measure(renderHUD(state, targetCursor));
  const tui::MeasuredBlock log = tui::Measure(renderCombatLog(state.CombatLog));
  return tui::JoinMeasured(tui::Left, {&cache.map, &hud, &log});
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
  if (const entity::Player* me = ownHero(m); me != nullptr && me->Dead) return pollOnce(m);
  if (isKey(key, {"tab"}) || key.Code == static_cast<int64_t>(tui::KeyCode::KeyTab)) {
    if (!state.Monsters.empty()) {
      const auto count = static_cast<int64_t>(state.Monsters.size());
      m.targetCursor = ((m.targetCursor + 1) % count + count) % count;
    }
    return pollOnce(m);
  }
  if (m.session == nullptr) return tui::NoCmd();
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
    if (m.store != nullptr) {
      int64_t score = 0;
      for (const auto& entry : state.Players) {
        if (const entity::Player* p = entry.get()) score += p->Gold;
      }
      (void)m.store->SaveRun(m.playerName, state.FloorNum, score);
    }
    m.screen = ui::screen::screenResult;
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
