// The class selection screen: four hero classes, a cursor, and Enter to put a hero of the
// chosen class into the room's game (creating and starting it for the first player).
// Runs on the connection's loop thread; the game session does its own locking.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "entity/player.h"
#include "tui/program.h"

namespace umbervault::ui {

struct Model;

// The class screen's state: the option under the cursor. Never reset, so a later visit starts
// on the class picked before.
struct classSelectState {
  int64_t cursor = 0;
};

struct ClassOption {
  entity::Class Class;
  std::string_view name;
  std::string_view desc;
};

// The options in screen order; the descriptions are fixed texts aligned by their spaces.
inline constexpr std::array<ClassOption, 4> classOptions{{
    {entity::Class::ClassWarrior, "Warrior", "HP:120 ATK:12 DEF:8  Skill: Taunt (draw enemy fire)"},
    {entity::Class::ClassMage, "Mage", "HP:70  ATK:20 DEF:3  Skill: Fireball (AoE damage)"},
    {entity::Class::ClassHealer, "Healer", "HP:90  ATK:8  DEF:5  Skill: Heal (restore 30 HP)"},
    {entity::Class::ClassRogue, "Rogue", "HP:85  ATK:15 DEF:4  Skill: Scout (reveal rooms)"},
}};

// Up/Down move the cursor within the four options; Enter (with a lobby and an existing room)
// joins the room's game with a new hero and shows the game screen. Never returns a command.
tui::Cmd updateClassSelect(Model& m, const tui::Msg& msg);

// The class screen; the size is not used.
std::string renderClassSelect(const classSelectState& state, int64_t width, int64_t height);

}  // namespace umbervault::ui
