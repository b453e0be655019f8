/*
 * Checks how monsters are built from a table of kinds, then hurt and taunted. NewMonster takes its
 * numbers from the row that MonsterDef finds and scales them by floor; TakeDamage and TickTaunt
 * change that Monster in place, and IsDead reads the outcome. The tests build their own monsters,
 * so their order does not matter.
 */
#include <gtest/gtest.h>

#include "entity/monster.h"

namespace umbervault::entity {
namespace {

TEST(NewMonster, KindsOnTheirOwnFloor) {
  const struct {
    MonsterType mt;
    const char* name;
    int64_t hp, atk, def;
    bool boss;
  } cases[] = {
      {MonsterType::MonsterSlime, "Slime", 20, 5, 1, false},
      {MonsterType::MonsterSkeleton, "Skeleton", 35, 10, 4, false},
      {MonsterType::MonsterOrc, "Orc", 55, 14, 6, false},
      {MonsterType::MonsterDarkKnight, "Dark Knight", 80, 18, 10, false},
      {MonsterType::MonsterBoss5, "Guardian", 150, 15, 8, true},
      {MonsterType::MonsterBoss10, "Warden", 250, 22, 12, true},
      {MonsterType::MonsterBoss15, "Overlord", 400, 30, 16, true},
      {MonsterType::MonsterBoss20, "Archlich", 600, 40, 20, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Asking for the kind's own MinFloor leaves the row unscaled, so the expected numbers are the
    // base stats.
    const Monster m = NewMonster(c.mt, MonsterDef(c.mt).MinFloor);
    EXPECT_EQ(m.Name, c.name);
    EXPECT_EQ(m.Type, c.mt);
    EXPECT_EQ(m.HP, c.hp);
    EXPECT_EQ(m.MaxHP, c.hp);
    EXPECT_EQ(m.ATK, c.atk);
    EXPECT_EQ(m.DEF, c.def);
    EXPECT_EQ(m.IsBoss, c.boss);
    EXPECT_FALSE(m.TauntTarget);
    EXPECT_EQ(m.TauntTurns, 0);
    EXPECT_FALSE(IsDead(m));
  }
}

// The value given is kept in Type while name and stats come from the first row. Comparing
// addresses shows that MonsterDef hands out the table's own row, here for a value below the range.
TEST(NewMonster, UnknownKindValueIsHarmless) {
  const auto bogus = static_cast<MonsterType>(8);
  const Monster m = NewMonster(bogus, 1);
  EXPECT_EQ(m.Type, bogus);
  EXPECT_EQ(m.Name, "Slime");  // falls back to the first row instead of reading past the table
  EXPECT_EQ(m.HP, 20);
  EXPECT_EQ(&MonsterDef(static_cast<MonsterType>(-1)), &monsterDefs[0]);
}

// Above MinFloor, HP and ATK of ordinary kinds grow by a factor of 1.15 per floor and are rounded
// to the nearest whole number. An Orc, unscaled on floor 6, gets 55 × 1.15^4 = 96.2 on floor 10,
// so 96 HP.
TEST(NewMonster, FloorScaling) {
  const struct {
    MonsterType mt;
    int64_t floor;
    int64_t hp, atk, def;
  } cases[] = {
      {MonsterType::MonsterSlime, 2, 23, 6, 1},          // 23.0, 5.75
      {MonsterType::MonsterSlime, 3, 26, 7, 1},          // 26.45, 6.6125
      {MonsterType::MonsterSlime, 5, 35, 9, 1},          // 34.98, 8.745
      {MonsterType::MonsterSlime, 20, 285, 71, 1},       // DEF never grows
      {MonsterType::MonsterSkeleton, 4, 40, 12, 4},      // 40.25, 11.5 rounds up
      {MonsterType::MonsterSkeleton, 3, 35, 10, 4},      // on MinFloor: unscaled
      {MonsterType::MonsterSkeleton, 1, 35, 10, 4},      // below MinFloor: unscaled
      {MonsterType::MonsterOrc, 10, 96, 24, 6},
      {MonsterType::MonsterDarkKnight, 20, 245, 55, 10},
      {MonsterType::MonsterBoss5, 9, 150, 15, 8},        // bosses never scale
      {MonsterType::MonsterBoss5, 20, 150, 15, 8},
      {MonsterType::MonsterBoss10, 19, 250, 22, 12},
      {MonsterType::MonsterBoss15, 1, 400, 30, 16},
      {MonsterType::MonsterBoss20, 20, 600, 40, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << MonsterDef(c.mt).Name << " floor " << c.floor);
    const Monster m = NewMonster(c.mt, c.floor);
    EXPECT_EQ(m.HP, c.hp);
    EXPECT_EQ(m.MaxHP, c.hp);
    EXPECT_EQ(m.ATK, c.atk);
    EXPECT_EQ(m.DEF, c.def);
  }
}

// The cases start from a Slime's 20 HP. A hit of 19 leaves 1, while 20 and 21 both end at 0 and
// count as dead; -5 must not heal.
TEST(MonsterHealth, TakeDamageNeverBelowZero) {
  const struct {
    int64_t dmg, wantHP;
    bool dead;
  } cases[] = {{5, 15, false}, {19, 1, false}, {20, 0, true}, {21, 0, true},
               {1000, 0, true}, {0, 20, false}, {-5, 20, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dmg);
    Monster m = NewMonster(MonsterType::MonsterSlime, 1);
    TakeDamage(m, c.dmg);
    EXPECT_EQ(m.HP, c.wantHP);
    EXPECT_EQ(IsDead(m), c.dead);
    EXPECT_EQ(m.MaxHP, 20);
  }
}

// The flag drops in the call that takes the count from 1 to 0, not in one that finds it at 0
// already. That is why a flag set without turns survives the last TickTaunt.
TEST(MonsterTaunt, CountsDownAndClears) {
  Monster m = NewMonster(MonsterType::MonsterOrc, 6);
  m.TauntTarget = true;
  m.TauntTurns = 2;
  TickTaunt(m);
  EXPECT_TRUE(m.TauntTarget);
  EXPECT_EQ(m.TauntTurns, 1);
  TickTaunt(m);
  EXPECT_FALSE(m.TauntTarget);
  EXPECT_EQ(m.TauntTurns, 0);
  TickTaunt(m);
  EXPECT_FALSE(m.TauntTarget);
  EXPECT_EQ(m.TauntTurns, 0);

  // With no turns left the flag is left as it is.
  m.TauntTarget = true;
  TickTaunt(m);
  EXPECT_TRUE(m.TauntTarget);
  EXPECT_EQ(m.TauntTurns, 0);
}

}  // namespace
}  // namespace umbervault::entity
