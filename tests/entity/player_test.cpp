/*
 * Checks a player's life from creation through damage, healing and revival, and the stats gained
 * from items and relics. NewPlayer copies a class row into the Player; TakeDamage, Heal and Revive
 * then change HP and the separate Dead flag, which need not agree. EffectiveATK and EffectiveDEF
 * add bonuses to the base stats on request and store nothing.
 */
#include <gtest/gtest.h>

#include "entity/player.h"

namespace umbervault::entity {
namespace {

TEST(NewPlayer, StartsFromClassTable) {
  const struct {
    Class c;
    const char* name;
    int64_t hp, atk, def;
  } cases[] = {
      {Class::ClassWarrior, "Warrior", 120, 12, 8},
      {Class::ClassMage, "Mage", 70, 20, 3},
      {Class::ClassHealer, "Healer", 90, 8, 5},
      {Class::ClassRogue, "Rogue", 85, 15, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Player p = NewPlayer("ann", c.c);
    EXPECT_EQ(p.Name, "ann");
    EXPECT_EQ(p.Class, c.c);
    EXPECT_EQ(String(p.Class), c.name);
    EXPECT_EQ(p.HP, c.hp);
    EXPECT_EQ(p.MaxHP, c.hp);
    EXPECT_EQ(p.ATK, c.atk);
    EXPECT_EQ(p.DEF, c.def);
    // With no items or relics yet, the effective stats must equal the base ones.
    EXPECT_EQ(EffectiveATK(p), c.atk);
    EXPECT_EQ(EffectiveDEF(p), c.def);
    EXPECT_EQ(p.Gold, 0);
    EXPECT_TRUE(p.Inventory.empty());
    EXPECT_TRUE(p.Relics.empty());
    EXPECT_TRUE(p.Fingerprint.empty());
    EXPECT_FALSE(IsDead(p));
  }
}

// The two lookups treat a bad value differently: String has a name of its own for it, while
// NewPlayer takes the Warrior's numbers.
TEST(NewPlayer, UnknownClassValueIsHarmless) {
  const auto bogus = static_cast<Class>(7);
  EXPECT_EQ(String(bogus), "Unknown");
  const Player p = NewPlayer("x", bogus);
  EXPECT_EQ(p.MaxHP, 120);  // falls back to the first row instead of reading past the table
}

TEST(PlayerHealth, TakeDamageAndHeal) {
  const struct {
    const char* what;
    int64_t startHP;
    bool startDead;
    int64_t damage, heal;
    int64_t wantHP;
    bool wantDead;
  } cases[] = {
      {"damage equal to HP kills", 50, false, 50, 0, 0, true},
      {"one less leaves 1", 50, false, 49, 0, 1, false},
      {"overkill stops at 0", 50, false, 500, 0, 0, true},
      {"negative damage changes nothing", 50, false, -20, 0, 50, false},
      {"heal at full stays at max", 120, false, 0, 30, 120, false},
      {"heal caps at max", 100, false, 0, 30, 120, false},
      {"heal below max adds", 50, false, 0, 30, 80, false},
      {"negative heal changes nothing", 50, false, 0, -30, 50, false},
      {"heal on dead raises HP, stays dead", 0, true, 0, 30, 30, true},
      {"heal on dead caps at max", 0, true, 0, 500, 120, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Player p = NewPlayer("w", Class::ClassWarrior);
    p.HP = c.startHP;
    // Set by hand because changing HP directly does not touch the flag. The last two rows rely on
    // this: Heal raises HP from 0 to 30, yet the player stays dead.
    p.Dead = c.startDead;
    // A 0 in the table means the call is skipped, so a row exercises just one of the two
    // operations.
    if (c.damage != 0) TakeDamage(p, c.damage);
    if (c.heal != 0) Heal(p, c.heal);
    EXPECT_EQ(p.HP, c.wantHP);
    EXPECT_EQ(IsDead(p), c.wantDead);
  }
}

TEST(PlayerHealth, IsDeadReadsTheFlagNotHP) {
  Player p = NewPlayer("w", Class::ClassWarrior);
  p.HP = 0;
  EXPECT_FALSE(IsDead(p));
  p.HP = 50;
  p.Dead = true;
  EXPECT_TRUE(IsDead(p));
}

// The share of MaxHP is cut down, not rounded: 85 × 0.30 = 25.5 gives 25. For 3 × 0.30 = 0.9 that
// would be 0, so the result is raised to 1 and nobody comes back without HP.
TEST(PlayerHealth, ReviveTruncatesWithFloorOfOne) {
  const struct {
    int64_t maxHP;
    double pct;
    int64_t want;
  } cases[] = {
      {120, 0.30, 36}, {70, 0.30, 21}, {90, 0.30, 27}, {85, 0.30, 25},
      {3, 0.30, 1},    {1, 0.30, 1},   {100, 1.0, 100}, {99, 0.5, 49},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.maxHP);
    Player p = NewPlayer("r", Class::ClassRogue);
    p.MaxHP = c.maxHP;
    // HP is still the Rogue's 85 whatever MaxHP was set to, and 1000 exceeds it, so the player is
    // dead before Revive.
    TakeDamage(p, 1000);
    ASSERT_TRUE(IsDead(p));
    Revive(p, c.pct);
    EXPECT_FALSE(IsDead(p));
    EXPECT_EQ(p.HP, c.want);
  }
}

TEST(PlayerStats, ItemsAndRelicsStack) {
  Player p = NewPlayer("m", Class::ClassMage);
  p.Inventory = {{"Iron Sword", ItemType::ItemWeapon, 3, 0},
                 {"Big Sword", ItemType::ItemWeapon, 5, 0},
                 {"Iron Shield", ItemType::ItemArmor, 2, 0},
                 {"HP Potion", ItemType::ItemConsumable, 30, 0}};
  p.Relics = {{"Claw", RelicEffect::RelicATKBoost, 3, 0}};
  // The 11 is 3 + 5 from both swords plus 3 from the relic; the potion's 30 must not count.
  EXPECT_EQ(EffectiveATK(p), 20 + 11);
  EXPECT_EQ(EffectiveDEF(p), 3 + 2);

  // Duplicate relics each count; heal and gold relics touch neither stat.
  p.Relics.push_back({"Claw", RelicEffect::RelicATKBoost, 3, 0});
  p.Relics.push_back({"Aegis", RelicEffect::RelicDEFBoost, 4, 0});
  p.Relics.push_back({"Aegis", RelicEffect::RelicDEFBoost, 4, 0});
  p.Relics.push_back({"Leech", RelicEffect::RelicHealOnKill, 9, 0});
  p.Relics.push_back({"Purse", RelicEffect::RelicGoldBoost, 9, 0});
  // The second Claw lifts the bonus from 11 to 14, and two Aegis add 4 + 4 to the shield's 2 for
  // 10 DEF.
  EXPECT_EQ(EffectiveATK(p), 20 + 14);
  EXPECT_EQ(EffectiveDEF(p), 3 + 10);
  EXPECT_EQ(p.ATK, 20);
  EXPECT_EQ(p.DEF, 3);

  // Recomputed from the current lists: using up items changes the result.
  p.Inventory.erase(p.Inventory.begin());
  // Removing the first item, the Iron Sword, takes its 3 away again: 14 - 3 = 11.
  EXPECT_EQ(EffectiveATK(p), 20 + 11);
}

}  // namespace
}  // namespace umbervault::entity
