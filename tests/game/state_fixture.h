// Test helpers for the game tests: a hand-built floor with one room of every kind, states with
// given heroes and monsters, and the invariants every observable state must keep.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "dungeon/generator.h"
#include "entity/monster.h"
#include "entity/player.h"
#include "game/session.h"

namespace umbervault::game::testing {

// Six rooms in a chain 0-1-2-3-4-5: Combat, Treasure, Shop, Event, Empty, Boss. No tile grid.
inline dungeon::Floor SixRoomFloor(int64_t number = 1) {
  using dungeon::Room;
  using dungeon::RoomType;
  dungeon::Floor f;
  f.Number = number;
  const RoomType types[] = {RoomType::RoomCombat, RoomType::RoomTreasure, RoomType::RoomShop,
                            RoomType::RoomEvent,  RoomType::RoomEmpty,    RoomType::RoomBoss};
  for (int64_t i = 0; i < 6; ++i) {
    Room r;
    r.Type = types[i];
    r.X = 2 + 9 * i;
    r.Y = 2;
    r.W = 6;
    r.H = 4;
    if (i > 0) r.Neighbors.push_back(i - 1);
    if (i < 5) r.Neighbors.push_back(i + 1);
    f.Rooms.push_back(r);
  }
  return f;
}

inline constexpr int64_t kCombatRoom = 0, kTreasureRoom = 1, kShopRoom = 2, kEventRoom = 3,
                         kEmptyRoom = 4, kBossRoom = 5;

inline entity::Player Hero(std::string name, entity::Class c) {
  return entity::NewPlayer(std::move(name), c);
}

// A state on floorNum with the heroes in order, standing in room `room` of SixRoomFloor.
inline GameState MakeState(std::vector<entity::Player> heroes, int64_t floorNum = 1,
                           int64_t room = kCombatRoom) {
  GameState s;
  s.Floor = SixRoomFloor(floorNum);
  s.Floor.CurrentRoom = room;
  s.FloorNum = floorNum;
  for (auto& h : heroes) s.Players.push_back(std::make_shared<entity::Player>(std::move(h)));
  return s;
}

// Appends a monster of kind mt with the given HP (MaxHP too) and puts the state in combat.
inline entity::Monster& AddMonster(GameState& s, entity::MonsterType mt, int64_t hp) {
  auto m = std::make_shared<entity::Monster>(entity::NewMonster(mt, s.FloorNum));
  m->HP = hp;
  m->MaxHP = hp;
  s.Monsters.push_back(m);
  s.Phase = GamePhase::PhaseCombat;
  return *m;
}

// The invariants of a state observed between operations.
inline void ExpectInvariants(const GameState& s) {
  EXPECT_EQ(s.Phase == GamePhase::PhaseResult, s.GameOver);
  if (s.Victory) {
    EXPECT_TRUE(s.GameOver);
  }
  EXPECT_LE(s.CombatLog.size(), MaxLogLines);
  if (s.TurnDeadline != Clock::time_point{}) {
    EXPECT_EQ(s.Phase, GamePhase::PhaseCombat);
  }
  if (!s.Floor.Rooms.empty()) {
    EXPECT_GE(s.Floor.CurrentRoom, 0);
    EXPECT_LT(s.Floor.CurrentRoom, static_cast<int64_t>(s.Floor.Rooms.size()));
  }
}

}  // namespace umbervault::game::testing
