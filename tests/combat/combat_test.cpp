#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "combat/combat.h"
#include "support/scripted_random.h"
#include "util/random.h"

namespace umbervault::combat {
namespace {

using entity::Class;
using entity::Monster;
using entity::Player;
using util::Draw;
using util::ScriptedRandom;

// r = 0.5 gives a random factor of exactly 1, so the damage equals the base.
constexpr double kNeutral = 0.5;
// Close to the top of the range; 1.0 itself would be refused by the script as out of range and
// counted as a mismatch.
constexpr double kAlmostOne = 0.9999999999;

// HP and MaxHP start equal; an hp of 0 makes a monster that has already fallen. With the default
// def of 0, a neutral roll deals the attack value times its multiplier.
Monster Dummy(int64_t hp, int64_t def = 0) {
  Monster m;
  m.Name = "Dummy";
  m.HP = m.MaxHP = hp;
  m.DEF = def;
  return m;
}

struct Resolved {
  std::vector<AttackResult> results;
  size_t draws = 0;  // random draws taken
};

// Resolves the intents with the scripted draws against shared copies of the monsters, as the
// game state holds them, and writes the HP left back into monsters.
Resolved Resolve(const std::vector<AttackIntent>& intents, std::vector<Monster>& monsters,
                 const std::vector<Draw>& draws) {
  std::vector<std::shared_ptr<Monster>> shared;
  for (const Monster& m : monsters) shared.push_back(std::make_shared<Monster>(m));
  Resolved r;
  ScriptedRandom script(draws);
  // Works on the shared copies, so the caller's monsters keep their old HP until the loop below
  // writes the results back.
  r.results = ResolveAttacks(intents, shared);
  r.draws = script.Taken();
  // A roll beyond the script would be answered by the real generator and make the damage vary, so
  // it fails here. Values left over are not an error.
  EXPECT_EQ(script.Mismatches(), 0u);
  // The copies were made in the same order, so index k means the same monster in both lists.
  for (size_t k = 0; k < monsters.size(); ++k) monsters[k].HP = shared[k]->HP;
  return r;
}

// Varied rolls, more than any case here takes.
const std::vector<Draw> kMixedRolls{0.1, 0.9, 0.5, 0.3, 0.7, 0.0, 0.99, 0.2, 0.6, 0.4, 0.8, 0.05};

// The expected values follow max(1, atk * mult - def) * (0.85 + 0.3 * r), rounded to the nearest
// integer. For 15/3 at 0.5 the base is 4.5, kept as a fraction: 3.825 gives 4 and 5.175 gives 5.
// For 12/1 the base 11 gives 9.35, 11 and 12.65, so 9, 11 and 13.
TEST(CalcDamage, BoundsOfTheRandomSpread) {
  const struct {
    int64_t atk, def;
    double mult, r;
    int64_t want;
  } cases[] = {
      {5, 8, 1.0, 0.0, 1},          {5, 8, 1.0, kNeutral, 1},     {5, 8, 1.0, kAlmostOne, 1},
      {12, 1, 1.0, 0.0, 9},         {12, 1, 1.0, kNeutral, 11},   {12, 1, 1.0, kAlmostOne, 13},
      {15, 3, 0.5, 0.0, 4},         {15, 3, 0.5, kAlmostOne, 5},  {20, 8, 0.8, kNeutral, 8},
      {1, 1000, 1.0, kAlmostOne, 1},  // base floored at 1, never 0
      {0, 0, 1.0, 0.0, 1},
      {101, 1, 1.0, 0.0, 85},       {101, 1, 1.0, kNeutral, 100}, {101, 1, 1.0, kAlmostOne, 115},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.atk << "/" << c.def << "x" << c.mult << " r=" << c.r);
    ScriptedRandom script({c.r});
    EXPECT_EQ(CalcDamage(c.atk, c.def, c.mult), c.want);
    EXPECT_EQ(script.Mismatches(), 0u);
    // One roll per call, even where the floor of 1 makes the result the same for all rolls.
    EXPECT_EQ(script.Taken(), 1u);
  }
}

TEST(CalcDamage, SweepCoversWholeRangeMonotonically) {
  // base 11: 9.35 .. 12.65 over r in [0, 1)
  int64_t prev = 0;
  // Both start outside the expected range of 9 to 13, so the first pass replaces them.
  int64_t lo = 1000, hi = 0;
  for (int i = 0; i < 1000; ++i) {
    // r runs from 0 to 0.999 in steps of 0.001. The last step gives 11 * 1.1497 = 12.65, enough to
    // reach 13.
    ScriptedRandom script({i / 1000.0});
    const int64_t d = CalcDamage(12, 1, 1.0);
    EXPECT_GE(d, prev);
    prev = d;
    lo = std::min(lo, d);
    hi = std::max(hi, d);
  }
  EXPECT_EQ(lo, 9);
  EXPECT_EQ(hi, 13);
}

// The second attack on a target is worth 1.1 times its damage, rounded with halves going up: 5
// gives 5.5 and so 6, 4 gives 4.4 and so 4, 25 gives 27.5 and so 28. A base of 1 gains nothing,
// yet the bonus is still reported as applied.
TEST(ResolveAttacks, CoopBonusRounding) {
  const struct {
    int64_t base, want;
  } cases[] = {{5, 6}, {4, 4}, {10, 11}, {15, 17}, {1, 1}, {25, 28}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    // Enough HP that the target survives both hits, so the HP check below sees the full sum.
    std::vector<Monster> monsters{Dummy(1000)};
    const std::vector<AttackIntent> intents{{c.base, 0, 1.0, false}, {c.base, 0, 1.0, false}};
    const auto res = Resolve(intents, monsters, {kNeutral, kNeutral}).results;
    ASSERT_EQ(res.size(), 2u);
    EXPECT_EQ(res[0].Damage, c.base);
    EXPECT_FALSE(res[0].CoopApplied);
    EXPECT_EQ(res[1].Damage, c.want);
    EXPECT_TRUE(res[1].CoopApplied);
    EXPECT_EQ(monsters[0].HP, 1000 - c.base - c.want);
  }
}

// The bonus depends on earlier single attacks that had a valid target. Area attacks neither start
// it nor break it, and attacks on different targets do not help each other.
TEST(ResolveAttacks, CoopGoesToEveryLaterSingleAttackOnTheSameTarget) {
  const AttackIntent aoe{10, -1, 0.8, true};
  const AttackIntent aoeWithIndex{10, 0, 0.8, true};  // the index of an area attack is ignored
  const struct {
    const char* what;
    std::vector<AttackIntent> intents;
    std::vector<bool> coop;
  } cases[] = {
      {"two on 0, one on 1", {{10, 0, 1, false}, {10, 0, 1, false}, {10, 1, 1, false}},
       {false, true, false}},
      {"three on 0", {{10, 0, 1, false}, {10, 0, 1, false}, {10, 0, 1, false}},
       {false, true, true}},
      {"different targets", {{10, 1, 1, false}, {10, 0, 1, false}}, {false, false}},
      {"area attack neither counts nor gets it", {aoe, {10, 0, 1, false}}, {false, false}},
      {"area attack carrying an index", {aoeWithIndex, {10, 0, 1, false}}, {false, false}},
      {"area attack in between", {{10, 0, 1, false}, aoe, {10, 0, 1, false}},
       {false, false, true}},
      {"stale index does not count", {{10, 2, 1, false}, {10, 2, 1, false}, {10, 0, 1, false}},
       {false, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Two monsters make 0 and 1 the valid indices, so the 2 in the last case points just past the
    // end.
    std::vector<Monster> monsters{Dummy(1000), Dummy(1000)};
    // Damage is not compared here, so uneven rolls will do; they show that the bonus flags do not
    // depend on the rolls.
    const auto res = Resolve(c.intents, monsters, kMixedRolls).results;
    ASSERT_EQ(res.size(), c.coop.size());
    for (size_t i = 0; i < res.size(); ++i) {
      EXPECT_EQ(res[i].CoopApplied, c.coop[i]) << "intent " << i;
      EXPECT_EQ(res[i].IsAoE, c.intents[i].IsAoE) << "intent " << i;
      // An area attack reports -1 even when its intent carried an index, while a single attack
      // reports its index unchanged, stale or not.
      EXPECT_EQ(res[i].TargetIdx, c.intents[i].IsAoE ? -1 : c.intents[i].TargetIdx);
    }
  }
}

TEST(ResolveAttacks, AreaAttackSkipsFallenMonstersAndSumsItsHits) {
  // Monster 0 starts fallen, monster 2 falls to the first sweep, and 1 and 3 survive both with
  // different defences, so each hit can be told apart in the sums.
  std::vector<Monster> monsters{Dummy(0), Dummy(50, 2), Dummy(3), Dummy(50, 4)};
  // Second area attack: monster 2 fell to the first one and is skipped.
  const std::vector<AttackIntent> intents{{10, -1, 1.0, true}, {10, -1, 1.0, true}};
  const Resolved r =
      Resolve(intents, monsters, {kNeutral, kNeutral, kNeutral, kNeutral, kNeutral});
  const auto& res = r.results;
  ASSERT_EQ(res.size(), 2u);
  EXPECT_EQ(res[0].TargetIdx, -1);
  EXPECT_TRUE(res[0].IsAoE);
  EXPECT_FALSE(res[0].CoopApplied);
  // Attack 10 less the defences 2, 0 and 4. Monster 2 had only 3 HP but adds its full 10, and its
  // HP stops at 0.
  EXPECT_EQ(res[0].Damage, 8 + 10 + 6);  // the full roll counts, even past the HP left
  EXPECT_EQ(res[1].Damage, 8 + 6);
  EXPECT_EQ(monsters[0].HP, 0);
  EXPECT_EQ(monsters[1].HP, 50 - 16);
  EXPECT_EQ(monsters[2].HP, 0);
  EXPECT_EQ(monsters[3].HP, 50 - 12);
  EXPECT_EQ(r.draws, 5u);  // one roll per monster hit, none for fallen ones
}

// An index without a monster still yields a result, in its place in the list, with no damage. -1
// is no exception: without the area flag it is just an invalid index.
TEST(ResolveAttacks, StaleOrNegativeIndexTouchesNothing) {
  for (const int64_t idx : {int64_t{2}, int64_t{3}, int64_t{-1}, int64_t{-7}}) {
    SCOPED_TRACE(idx);
    std::vector<Monster> monsters{Dummy(40), Dummy(40)};
    const std::vector<AttackIntent> intents{{30, idx, 1.0, false}};
    // With an empty script, any roll would show up both as a mismatch and in the draw count.
    const Resolved r = Resolve(intents, monsters, {});
    const auto& res = r.results;
    ASSERT_EQ(res.size(), 1u);
    EXPECT_EQ(res[0].TargetIdx, idx);
    EXPECT_EQ(res[0].Damage, 0);
    EXPECT_FALSE(res[0].CoopApplied);
    EXPECT_FALSE(res[0].IsAoE);
    EXPECT_EQ(monsters[0].HP, 40);
    EXPECT_EQ(monsters[1].HP, 40);
    EXPECT_EQ(r.draws, 0u);
  }
  std::vector<std::shared_ptr<Monster>> none;
  EXPECT_TRUE(ResolveAttacks({}, none).empty());
}

// Intents are not dropped when an earlier one fells the target: the second still rolls, gets the
// bonus (10 becomes 11) and reports its damage, while HP stays at 0 instead of going negative.
TEST(ResolveAttacks, LaterHitOnAFallenTargetStillLands) {
  std::vector<Monster> monsters{Dummy(5)};
  const std::vector<AttackIntent> intents{{10, 0, 1.0, false}, {10, 0, 1.0, false}};
  const Resolved r = Resolve(intents, monsters, {kNeutral, kNeutral});
  const auto& res = r.results;
  ASSERT_EQ(res.size(), 2u);
  EXPECT_EQ(res[0].Damage, 10);
  EXPECT_EQ(res[1].Damage, 11);
  EXPECT_TRUE(res[1].CoopApplied);
  EXPECT_EQ(monsters[0].HP, 0);
  EXPECT_EQ(r.draws, 2u);
}

TEST(ResolveAttacks, SharedMonsterListWithNullEntry) {
  // Calls ResolveAttacks directly, because Resolve builds its shared list from plain monsters and
  // so cannot hold a null entry.
  std::vector<std::shared_ptr<Monster>> monsters{std::make_shared<Monster>(Dummy(40, 1)), nullptr,
                                                 std::make_shared<Monster>(Dummy(40, 1))};
  const std::vector<AttackIntent> intents{{11, 1, 1.0, false}, {11, -1, 1.0, true}, {11, 2, 1.0, false}};
  ScriptedRandom script({kNeutral, kNeutral, kNeutral});
  const auto res = ResolveAttacks(intents, monsters);
  ASSERT_EQ(res.size(), 3u);
  EXPECT_EQ(res[0].TargetIdx, 1);
  EXPECT_EQ(res[0].Damage, 0);
  // The sweep passes over the null entry and hits the other two for 11 - 1 = 10 each.
  EXPECT_EQ(res[1].Damage, 20);
  EXPECT_EQ(res[2].Damage, 10);
  // The earlier single attack aimed at the null entry and the sweep does not count, so this one is
  // the first on monster 2.
  EXPECT_FALSE(res[2].CoopApplied);
  EXPECT_EQ(monsters[0]->HP, 30);
  EXPECT_EQ(monsters[2]->HP, 20);
  // Two rolls for the sweep and one for the last attack; the attack on the null entry takes none.
  EXPECT_EQ(script.Taken(), 3u);
}

// The parts of a hero that targeting is tested on. dead is set apart from hp because Player keeps
// its own Dead flag.
struct Hero {
  Class c;
  int64_t hp;
  bool dead = false;
};

// The expected order is: a boss sweeps on turns divisible by 3; a taunted monster goes for the
// first living warrior; otherwise one draw decides, below 0.3 for the living hero with the least
// HP and from 0.3 up for the first living one. With nobody alive, or no party, the index is 0.
TEST(MonsterAI, RuleOrder) {
  using C = Class;
  // The parties are laid out so that competing rules give different indices. Here the first living
  // hero is 0 and the warrior 1; in strongFirst the first is 0 and the weakest 1; in noWarrior the
  // dead warrior is 0, the first living 1 and the weakest 2.
  const std::vector<Hero> mageWarrior{{C::ClassMage, 70}, {C::ClassWarrior, 120}};
  const std::vector<Hero> strongFirst{{C::ClassWarrior, 120}, {C::ClassMage, 5}};
  const std::vector<Hero> noWarrior{{C::ClassWarrior, 0, true}, {C::ClassMage, 50}, {C::ClassRogue, 10}};
  const struct {
    const char* what;
    bool boss, taunted;
    std::vector<Hero> party;
    int64_t turn;
    // Left empty where the sweep or the taunt decides, since those choices must not use a draw.
    std::vector<Draw> draws;
    int64_t wantIdx;
    bool wantAoE;
  } cases[] = {
      {"boss sweeps on turn 0", true, false, mageWarrior, 0, {}, -1, true},
      {"boss sweeps on turn 3 even taunted", true, true, mageWarrior, 3, {}, -1, true},
      {"boss sweeps on turn 6 with all dead", true, false, {{C::ClassMage, 0, true}}, 6, {}, -1, true},
      {"boss off-beat taunted goes for warrior", true, true, mageWarrior, 4, {}, 1, false},
      {"boss off-beat picks like anyone", true, false, strongFirst, 2, {0.1}, 1, false},
      {"regular never sweeps", false, false, mageWarrior, 3, {0.5}, 0, false},
      {"taunted goes for first living warrior", false, true, mageWarrior, 1, {}, 1, false},
      {"taunted skips dead warrior", false, true,
       {{C::ClassWarrior, 0, true}, {C::ClassMage, 5}, {C::ClassWarrior, 90}}, 1, {}, 2, false},
      {"taunted without warrior falls to weakest", false, true, noWarrior, 1, {0.1}, 2, false},
      {"taunted without warrior falls to first", false, true, noWarrior, 1, {0.5}, 1, false},
      {"just under 0.3 takes weakest", false, false, strongFirst, 1, {0.2999}, 1, false},
      {"0.3 takes first living", false, false, strongFirst, 1, {0.3}, 0, false},
      {"weakest ignores the dead", false, false,
       {{C::ClassMage, 0, true}, {C::ClassRogue, 40}, {C::ClassHealer, 30}}, 1, {0.0}, 2, false},
      {"weakest tie goes to earlier", false, false,
       {{C::ClassMage, 40}, {C::ClassRogue, 30}, {C::ClassHealer, 30}}, 1, {0.0}, 1, false},
      {"first living skips the dead", false, false,
       {{C::ClassMage, 0, true}, {C::ClassRogue, 40}}, 1, {0.9}, 1, false},
      {"all dead, weakest draw", false, false,
       {{C::ClassMage, 0, true}, {C::ClassRogue, 0, true}}, 1, {0.1}, 0, false},
      {"all dead, plain draw", false, false,
       {{C::ClassMage, 0, true}, {C::ClassRogue, 0, true}}, 1, {0.9}, 0, false},
      {"empty party", false, false, {}, 1, {0.1}, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Monster m = Dummy(50);
    m.IsBoss = c.boss;
    m.TauntTarget = c.taunted;
    m.TauntTurns = c.taunted ? 2 : 0;
    std::vector<std::shared_ptr<Player>> party;
    for (const Hero& h : c.party) {
      // NewPlayer sets up the class; HP and Dead are then overwritten with the values of the case.
      Player p = entity::NewPlayer("h" + std::to_string(party.size()), h.c);
      p.HP = h.hp;
      p.Dead = h.dead;
      party.push_back(std::make_shared<Player>(p));
    }
    ScriptedRandom script(c.draws);
    const MonsterDecision d = MonsterAI(m, party, c.turn);
    EXPECT_EQ(d.targetIdx, c.wantIdx);
    EXPECT_EQ(d.isAoE, c.wantAoE);
    // The weakest-first draw is made only when the sweep and the taunt did not decide.
    EXPECT_EQ(script.Taken(), c.draws.size());
    EXPECT_EQ(script.Mismatches(), 0u);
  }
}

// A null entry at index 0 must be passed over both by the search for a warrior and by the search
// for the weakest hero.
TEST(MonsterAI, NullHeroEntryCountsAsDead) {
  std::vector<std::shared_ptr<Player>> party{nullptr,
                                             std::make_shared<Player>(entity::NewPlayer("w", Class::ClassWarrior))};
  Monster m = Dummy(10);
  m.TauntTarget = true;
  // The taunt settles this without a draw, so the script is installed only for the second call.
  EXPECT_EQ(MonsterAI(m, party, 1).targetIdx, 1);
  m.TauntTarget = false;
  // 0.0 is below 0.3 and so leads to the weakest-hero choice.
  ScriptedRandom script({0.0});
  EXPECT_EQ(MonsterAI(m, party, 1).targetIdx, 1);
}

// Fleeing succeeds for draws below 0.5; 0.5 itself already fails, which keeps the two halves of
// [0, 1) equal.
TEST(AttemptFlee, HalfChance) {
  const struct {
    double r;
    bool fled;
  } cases[] = {{0.0, true}, {0.4999, true}, {0.5, false}, {0.99, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.r);
    ScriptedRandom script({c.r});
    EXPECT_EQ(AttemptFlee(), c.fled);
    EXPECT_EQ(script.Taken(), 1u);
    EXPECT_EQ(script.Mismatches(), 0u);
  }
}

}  // namespace
}  // namespace umbervault::combat
