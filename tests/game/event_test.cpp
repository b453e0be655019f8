#include "game/event.h"

#include <gtest/gtest.h>

#include <vector>

#include "state_fixture.h"
#include "support/scripted_random.h"
#include "util/random.h"

namespace umbervault::game {
namespace {

using dungeon::RoomType;
using entity::Class;
using entity::ItemType;
using entity::MonsterType;
using testing::Hero;
using testing::MakeState;
using util::Draw;

// Tests rely on this order: Ann is player 0 and Bob is player 1, and draws are handed out in that
// order.
GameState Party() {
  return MakeState({Hero("Ann", Class::ClassWarrior), Hero("Bob", Class::ClassMage)});
}

TEST(MonsterBands, KindsOfEveryFloor) {
  using MT = MonsterType;
  struct Case {
    // First and last floor of the band, both included.
    int64_t floors[2];
    std::vector<MT> kinds;
  };
  const Case cases[] = {
      {{1, 2}, {MT::MonsterSlime}},
      {{3, 5}, {MT::MonsterSlime, MT::MonsterSkeleton}},
      {{6, 10}, {MT::MonsterSkeleton, MT::MonsterOrc}},
      {{11, 11}, {MT::MonsterOrc}},
      {{12, 14}, {MT::MonsterOrc, MT::MonsterDarkKnight}},
      {{15, 20}, {MT::MonsterDarkKnight}},
      {{21, 25}, {MT::MonsterSlime}},  // beyond every band
  };
  for (const Case& c : cases) {
    for (int64_t floor = c.floors[0]; floor <= c.floors[1]; ++floor) {
      GameState s = MakeState({Hero("Ann", Class::ClassWarrior)}, floor);
      // One monster per valid kind, each drawn by its position in the valid list; then one
      // draw past the list's end, which must not be a valid index.
      std::vector<Draw> draws{static_cast<int64_t>(c.kinds.size() - 1)};
      // The first draw is the monster count minus one. For two kinds the script is 1, 0, 1: two
      // monsters, then kind index 0 and kind index 1.
      for (size_t k = 0; k < c.kinds.size(); ++k) draws.emplace_back(static_cast<int64_t>(k));
      util::ScriptedRandom script(draws);
      spawnMonsters(s);
      ASSERT_EQ(script.Mismatches(), 0u) << "floor " << floor;
      ASSERT_EQ(s.Monsters.size(), c.kinds.size());
      for (size_t k = 0; k < c.kinds.size(); ++k) {
        EXPECT_EQ(s.Monsters[k]->Type, c.kinds[k]) << "floor " << floor;
        EXPECT_EQ(s.Monsters[k]->HP, entity::NewMonster(c.kinds[k], floor).HP);
      }
      // Draw 0 asks for one monster, and its kind draw is one past the last expected index, for
      // example 2 on floor 4. The single mismatch shows that the floor offers no further kind; the
      // checks above show that it offers no fewer.
      script.Push({int64_t{0}, static_cast<int64_t>(c.kinds.size())});
      spawnMonsters(s);
      EXPECT_EQ(script.Mismatches(), 1u) << "floor " << floor << " has more kinds";
    }
  }
}

// A first draw of n gives n + 1 monsters, so 0 to 4 cover one to five. The same state is used in
// each pass: if a spawn appended instead of replacing, the second pass would end with 3 monsters
// rather than 2.
TEST(SpawnMonsters, CountFromOneToFiveReplacingTheList) {
  GameState s = Party();
  for (int64_t n = 0; n < 5; ++n) {
    std::vector<Draw> draws{n};
    // One kind draw per monster follows the count; n = 2 gives the script 2, 0, 0, 0.
    for (int64_t i = 0; i <= n; ++i) draws.emplace_back(int64_t{0});
    util::ScriptedRandom script(draws);
    spawnMonsters(s);
    EXPECT_EQ(script.Mismatches(), 0u);
    EXPECT_EQ(s.Monsters.size(), static_cast<size_t>(n + 1));
  }
}

TEST(SpawnMonsters, SoloHalvesHitPoints) {
  GameState s = MakeState({Hero("Ann", Class::ClassRogue)}, 2);
  s.SoloMode = true;
  // Draw 1 makes two monsters, and both take kind 0, the Slime.
  util::ScriptedRandom script({int64_t{1}, int64_t{0}, int64_t{0}});
  spawnMonsters(s);
  ASSERT_EQ(s.Monsters.size(), 2u);
  // A Slime on floor 2 has round(20 * 1.15) = 23 HP; half is 11.
  for (const auto& m : s.Monsters) {
    EXPECT_EQ(m->HP, 11);
    EXPECT_EQ(m->MaxHP, 11);
    // Solo mode halves only the hit points; the attack is that of an ordinary Slime of this floor.
    EXPECT_EQ(m->ATK, entity::NewMonster(MonsterType::MonsterSlime, 2).ATK);
  }
}

// A floor without a boss of its own, such as 7 or 13, falls back to MonsterBoss5.
TEST(SpawnBoss, KindByFloorAndSoloHalving) {
  const std::pair<int64_t, MonsterType> cases[] = {
      {1, MonsterType::MonsterBoss5},   {5, MonsterType::MonsterBoss5},
      {7, MonsterType::MonsterBoss5},   {13, MonsterType::MonsterBoss5},
      {10, MonsterType::MonsterBoss10}, {15, MonsterType::MonsterBoss15},
      {20, MonsterType::MonsterBoss20},
  };
  for (const auto& [floor, kind] : cases) {
    EXPECT_EQ(BossKind(floor), kind);
    for (bool solo : {false, true}) {
      GameState s = Party();
      s.FloorNum = floor;
      s.SoloMode = solo;
      // Leftover monsters, so that a final size of 1 shows the boss replaces the list rather than
      // joining it.
      testing::AddMonster(s, MonsterType::MonsterSlime, 5);
      testing::AddMonster(s, MonsterType::MonsterSlime, 5);
      spawnBoss(s);
      ASSERT_EQ(s.Monsters.size(), 1u);
      // The expected HP comes straight from the kind's definition, with no floor in it:
      // MonsterBoss5 has the same HP on floor 13 as on floor 5.
      const int64_t full = entity::MonsterDef(kind).HP;
      EXPECT_EQ(s.Monsters[0]->Type, kind);
      EXPECT_TRUE(s.Monsters[0]->IsBoss);
      EXPECT_EQ(s.Monsters[0]->HP, solo ? full / 2 : full);
      EXPECT_EQ(s.Monsters[0]->MaxHP, s.Monsters[0]->HP);
    }
  }
}

TEST(EnterRoom, FightRoomsSpawnAndSignal) {
  for (int64_t room : {testing::kCombatRoom, testing::kBossRoom}) {
    GameState s = Party();
    // Position and turn counter start away from their expected values, so the move and the reset
    // to 0 are visible.
    s.Floor.CurrentRoom = 3;
    s.CombatTurn = 7;
    // For the combat room this reads as three monsters of kind 0. The boss room must end with one
    // monster whatever the script offers.
    util::ScriptedRandom script({int64_t{2}, int64_t{0}, int64_t{0}, int64_t{0}});
    EXPECT_TRUE(enterRoom(s, room));
    EXPECT_EQ(s.Phase, GamePhase::PhaseCombat);
    EXPECT_EQ(s.CombatTurn, 0);
    EXPECT_EQ(s.Floor.CurrentRoom, room);
    EXPECT_TRUE(s.Floor.Rooms[room].Visited);
    // Entry marks the room visited at once, but it stays uncleared while the fight is open.
    EXPECT_FALSE(s.Floor.Rooms[room].Cleared);
    EXPECT_EQ(s.Monsters.size(), room == testing::kBossRoom ? 1u : 3u);
    EXPECT_TRUE(s.CombatLog.empty());
  }
}

TEST(EnterRoom, TreasureForEveryHeroOnce) {
  GameState s = Party();
  s.Players[1]->Dead = true;
  s.Players[1]->HP = 0;
  // Each hero takes a chance draw and then a bonus draw, and dead Bob is included. Ann's 0.49
  // falls below one half and gives a sword with bonus 3 + 5 = 8; Bob's 0.5 gives a shield with
  // bonus 2 + 3 = 5.
  util::ScriptedRandom script({0.49, int64_t{5}, 0.5, int64_t{3}});
  EXPECT_FALSE(enterRoom(s, testing::kTreasureRoom));
  EXPECT_EQ(script.Mismatches(), 0u);
  ASSERT_EQ(s.Players[0]->Inventory.size(), 1u);
  ASSERT_EQ(s.Players[1]->Inventory.size(), 1u);
  const entity::Item& sword = s.Players[0]->Inventory[0];
  EXPECT_EQ(sword.Name, "Iron Sword");
  EXPECT_EQ(sword.Type, ItemType::ItemWeapon);
  EXPECT_EQ(sword.Bonus, 8);
  EXPECT_EQ(sword.Price, 0);
  const entity::Item& shield = s.Players[1]->Inventory[0];
  EXPECT_EQ(shield.Name, "Iron Shield");
  EXPECT_EQ(shield.Type, ItemType::ItemArmor);
  EXPECT_EQ(shield.Bonus, 5);
  EXPECT_EQ(shield.Price, 0);
  EXPECT_TRUE(s.Floor.Rooms[testing::kTreasureRoom].Cleared);
  EXPECT_EQ(s.Phase, GamePhase::PhaseExploring);

  enterRoom(s, testing::kTreasureRoom);  // cleared: nothing, no draws
  EXPECT_EQ(script.Taken(), 4u);
  EXPECT_EQ(s.Players[0]->Inventory.size(), 1u);
}

TEST(EnterRoom, ShopOfferIsRedrawnOnEveryEntry) {
  GameState s = Party();
  // Four draws per entry: sword bonus, sword price, shield bonus, shield price, added to the bases
  // 3, 40, 2 and 30. The first entry gives 3 + 5 = 8, 40 + 40 = 80, 2 + 3 = 5 and 30 + 30 = 60;
  // the second, all zeros, gives the bases. The potion is fixed and takes no draw.
  util::ScriptedRandom script({int64_t{5}, int64_t{40}, int64_t{3}, int64_t{30},  //
                               int64_t{0}, int64_t{0}, int64_t{0}, int64_t{0}});
  EXPECT_FALSE(enterRoom(s, testing::kShopRoom));
  EXPECT_EQ(s.Phase, GamePhase::PhaseShop);
  ASSERT_EQ(s.ShopItems.size(), 3u);
  const entity::Item want[] = {{"HP Potion", ItemType::ItemConsumable, 30, 20},
                               {"Iron Sword", ItemType::ItemWeapon, 8, 80},
                               {"Iron Shield", ItemType::ItemArmor, 5, 60}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(s.ShopItems[i].Name, want[i].Name);
    EXPECT_EQ(s.ShopItems[i].Type, want[i].Type);
    EXPECT_EQ(s.ShopItems[i].Bonus, want[i].Bonus);
    EXPECT_EQ(s.ShopItems[i].Price, want[i].Price);
  }
  // The shop must stay uncleared, because a cleared room does nothing on entry and the offer would
  // not be redrawn.
  EXPECT_FALSE(s.Floor.Rooms[testing::kShopRoom].Cleared);
  enterRoom(s, testing::kShopRoom);
  EXPECT_EQ(script.Mismatches(), 0u);
  EXPECT_EQ(s.ShopItems[1].Bonus, 3);
  EXPECT_EQ(s.ShopItems[1].Price, 40);
  EXPECT_EQ(s.ShopItems[2].Bonus, 2);
  EXPECT_EQ(s.ShopItems[2].Price, 30);
}

TEST(EnterRoom, EventHurtsOrHealsTheLiving) {
  GameState s = MakeState({Hero("Ann", Class::ClassWarrior), Hero("Bob", Class::ClassMage),
                           Hero("Cid", Class::ClassHealer)});
  s.Players[0]->HP = 100;  // of 120
  // Bob is dead and must use up no draws. If he did, he would take the pair meant for Cid and the
  // script would run out early.
  s.Players[1]->HP = 0;
  s.Players[1]->Dead = true;
  s.Players[2]->HP = 15;
  // Ann: 0.5 heals 15 + 10 -> capped at 120. Cid: 0.1 takes 10 + 5 damage -> dead.
  util::ScriptedRandom script({0.5, int64_t{10}, 0.1, int64_t{5}});
  EXPECT_FALSE(enterRoom(s, testing::kEventRoom));
  EXPECT_EQ(script.Mismatches(), 0u);
  EXPECT_EQ(script.Remaining(), 0u);
  EXPECT_EQ(s.Players[0]->HP, 120);
  EXPECT_EQ(s.Players[1]->HP, 0);
  EXPECT_EQ(s.Players[2]->HP, 0);
  EXPECT_TRUE(s.Players[2]->Dead);
  EXPECT_TRUE(s.Floor.Rooms[testing::kEventRoom].Cleared);
  EXPECT_EQ(s.Phase, GamePhase::PhaseExploring);  // the game goes on even with heroes dead
  EXPECT_TRUE(s.CombatLog.empty());
}

TEST(EnterRoom, EmptyRoomAndFarRoomsAndBadIndexes) {
  GameState s = Party();
  // With nothing scripted, the Taken count at the end proves that neither the empty room nor a bad
  // index draws.
  util::ScriptedRandom script({});
  EXPECT_FALSE(enterRoom(s, testing::kEmptyRoom));  // not a neighbour of room 0
  EXPECT_EQ(s.Floor.CurrentRoom, testing::kEmptyRoom);
  EXPECT_TRUE(s.Floor.Rooms[testing::kEmptyRoom].Cleared);
  EXPECT_TRUE(s.Floor.Rooms[testing::kEmptyRoom].Visited);
  for (int64_t bad : {int64_t{6}, int64_t{7}, int64_t{-1}}) {
    // A bad index must change neither the party's position nor the visited and cleared flags of
    // the rooms, so the whole list is compared.
    const auto before = s.Floor.Rooms;
    EXPECT_FALSE(enterRoom(s, bad));
    EXPECT_EQ(s.Floor.CurrentRoom, testing::kEmptyRoom);
    EXPECT_EQ(s.Floor.Rooms, before);
  }
  EXPECT_EQ(script.Taken(), 0u);
}

TEST(EnterRoom, ClearedFightRoomOnlyMovesTheParty) {
  GameState s = Party();
  s.Floor.Rooms[testing::kCombatRoom].Cleared = true;
  // The party starts elsewhere, so the move into the cleared room can be seen although no fight
  // begins.
  s.Floor.CurrentRoom = testing::kTreasureRoom;
  EXPECT_FALSE(enterRoom(s, testing::kCombatRoom));
  EXPECT_EQ(s.Floor.CurrentRoom, testing::kCombatRoom);
  EXPECT_EQ(s.Phase, GamePhase::PhaseExploring);
  EXPECT_TRUE(s.Monsters.empty());
}

}  // namespace
}  // namespace umbervault::game
