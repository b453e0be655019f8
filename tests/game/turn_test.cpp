#include "game/turn.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/floor_advance.h"
#include "game/relic_table.h"
#include "state_fixture.h"
#include "support/scripted_random.h"
#include "util/random.h"

namespace umbervault::game {
namespace {

using entity::Class;
using entity::Item;
using entity::ItemType;
using entity::MonsterType;
using testing::AddMonster;
using testing::Hero;
using testing::MakeState;
using Lines = std::vector<std::string>;

constexpr double kMid = 0.5;        // damage factor exactly 1.0
constexpr double kFirstHero = 0.9;  // a monster's regular choice: the first living hero

PlayerAction Attack(int64_t target) { return {ActionType::ActionAttack, target}; }
PlayerAction Skill(int64_t target = 0) { return {ActionType::ActionSkill, target}; }
PlayerAction Do(ActionType t) { return {t, 0}; }

// Sets both fields because they are separate state: healing can raise HP while Dead stays true, as
// HealerSkill shows.
void Kill(entity::Player& p) {
  p.HP = 0;
  p.Dead = true;
}

// Ann the Warrior (ATK 12, DEF 8) and Bob the Rogue (ATK 15, DEF 4) on floor 1.
GameState Duo() { return MakeState({Hero("Ann", Class::ClassWarrior), Hero("Bob", Class::ClassRogue)}); }

// Resolves the turn with a script of draws and checks every draw was taken in order.
void Resolve(GameState& s, ActionTable actions, std::vector<util::Draw> draws) {
  // The script is not handed to resolveTurn, so it must exist before the call and stay alive until
  // its counters are read.
  util::ScriptedRandom script(std::move(draws));
  resolveTurn(s, actions);
  EXPECT_EQ(script.Mismatches(), 0u);
  EXPECT_EQ(script.Remaining(), 0u);
  testing::ExpectInvariants(s);
}

// Both counters go up by one per call, whatever the number of living heroes: two calls take
// TurnNum from 4 to 6 and CombatTurn from 1 to 3.
TEST(Turn, BeginCountsTheLiving) {
  GameState s = Duo();
  s.TurnNum = 4;
  s.CombatTurn = 1;
  EXPECT_EQ(beginTurn(s), 2);
  Kill(*s.Players[0]);
  EXPECT_EQ(beginTurn(s), 1);
  EXPECT_EQ(s.TurnNum, 6);
  EXPECT_EQ(s.CombatTurn, 3);
}

TEST(Turn, SecondAttackOnATargetGetsTheCoopBonus) {
  GameState s = Duo();
  AddMonster(s, MonsterType::MonsterSlime, 100);
  // The draws are Ann's damage, Bob's damage, the Slime's target roll and the Slime's damage.
  Resolve(s, {{0, Attack(0)}, {1, Attack(0)}}, {kMid, kMid, kFirstHero, kMid});
  // Ann 12 - 1 = 11; Bob 15 - 1 = 14, times 1.1 is 15.4 -> 15; the Slime's 5 vs DEF 8 is 1.
  EXPECT_EQ(s.CombatLog, (Lines{"Ann hit Slime for 11 dmg", "Bob hit Slime for 15 dmg (co-op!)",
                                "Slime attacks Ann for 1 dmg"}));
  // 100 - 11 - 15 = 74, so the bonus counts in the damage dealt and not just in the log.
  EXPECT_EQ(s.Monsters[0]->HP, 74);
  EXPECT_EQ(s.Players[0]->HP, 119);
  EXPECT_EQ(s.Phase, GamePhase::PhaseCombat);
}

// Ann's 11 damage already kills the Slime with 5 HP. Bob's blow at the same target still lands and
// takes its draw, because kills are settled after all player actions; the reward is paid once
// either way. No draw is scripted for a monster, since none is left to act.
TEST(Turn, KillPaysOnceClearsTheRoomAndMonstersRest) {
  for (bool both : {false, true}) {
    GameState s = Duo();
    AddMonster(s, MonsterType::MonsterSlime, 5);
    ActionTable actions{{0, Attack(0)}};
    std::vector<util::Draw> draws{kMid};
    if (both) {
      actions[1] = Attack(0);
      draws.push_back(kMid);
    }
    Resolve(s, actions, draws);
    // A living hero without an action defends, and that line comes before the attacks, so Bob is
    // logged ahead of Ann although he is second in the party.
    Lines want = both ? Lines{"Ann hit Slime for 11 dmg", "Bob hit Slime for 15 dmg (co-op!)"}
                      : Lines{"Bob is defending", "Ann hit Slime for 11 dmg"};
    want.push_back("Slime defeated! +6 gold");
    want.push_back("Room cleared!");
    EXPECT_EQ(s.CombatLog, want);
    // Each living hero gets the full 6 gold; it is not split between them.
    EXPECT_EQ(s.Players[0]->Gold, 6);
    EXPECT_EQ(s.Players[1]->Gold, 6);
    EXPECT_TRUE(s.Monsters.empty());
    EXPECT_TRUE(s.Floor.Rooms[testing::kCombatRoom].Cleared);
    EXPECT_EQ(s.Phase, GamePhase::PhaseExploring);
  }
}

TEST(Turn, AttackOffTheListHitsNothingAndLogsNothing) {
  GameState s = Duo();
  AddMonster(s, MonsterType::MonsterSlime, 100);
  // Index 3 is past the end of the list and -1 is before it. Neither attack takes a damage draw,
  // so the two draws belong to the Slime.
  Resolve(s, {{0, Attack(3)}, {1, Attack(-1)}}, {kFirstHero, kMid});
  EXPECT_EQ(s.CombatLog, (Lines{"Slime attacks Ann for 1 dmg"}));
  EXPECT_EQ(s.Monsters[0]->HP, 100);
}

// Ann's target is down to no HP but still on the list when Bob casts. The Fireball must skip it:
// one draw for the Slime still alive, and a total of 15 rather than 30.
TEST(Turn, FireballAfterAKillHitsOnlyTheLiving) {
  GameState s = MakeState({Hero("Ann", Class::ClassWarrior), Hero("Bob", Class::ClassMage)});
  AddMonster(s, MonsterType::MonsterSlime, 5);
  AddMonster(s, MonsterType::MonsterSlime, 100);
  // Fireball: 0.8 * 20 - 1 = 15 on the one living Slime.
  Resolve(s, {{0, Attack(0)}, {1, Skill()}}, {kMid, kMid, kFirstHero, kMid});
  EXPECT_EQ(s.CombatLog, (Lines{"Ann hit Slime for 11 dmg", "Bob hit all enemies for 15 total dmg",
                                "Slime defeated! +6 gold", "Slime attacks Ann for 1 dmg"}));
  ASSERT_EQ(s.Monsters.size(), 1u);
  EXPECT_EQ(s.Monsters[0]->HP, 85);
  EXPECT_EQ(s.Phase, GamePhase::PhaseCombat);
}

TEST(Turn, HealerSkill) {
  struct Case {
    int64_t target;
    bool annDead;
    int64_t annHP;
    std::string line;
    int64_t wantAnnHP;
  };
  const Case cases[] = {
      {0, false, 50, "Cid healed Ann for 30 HP", 80},
      {5, false, 50, "Cid healed Ann for 30 HP", 80},   // off the party: the first hero
      {-1, false, 100, "Cid healed Ann for 20 HP", 120},  // capped at MaxHP
      {1, false, 50, "Cid healed Cid for 0 HP", 50},    // the Healer at full health
      {0, true, 0, "Cid healed Ann for 30 HP", 30},     // the dead gain HP and stay dead
  };
  for (const Case& c : cases) {
    GameState s = MakeState({Hero("Ann", Class::ClassWarrior), Hero("Cid", Class::ClassHealer)});
    AddMonster(s, MonsterType::MonsterSlime, 100);
    s.Players[0]->HP = c.annHP;
    s.Players[0]->Dead = c.annDead;
    // An empty script: healing is a fixed amount and must not draw at all.
    util::ScriptedRandom script({});
    // Ann is given no action and gets no defending line here, unlike in a turn run through
    // resolveTurn.
    resolvePlayerActions(s, {{1, Skill(c.target)}});
    EXPECT_EQ(s.CombatLog, Lines{c.line}) << c.target;
    EXPECT_EQ(s.Players[0]->HP, c.wantAnnHP);
    EXPECT_EQ(s.Players[0]->Dead, c.annDead);
    EXPECT_EQ(script.Taken(), 0u);
  }
}

TEST(Turn, ScoutMarksTheNeighbours) {
  GameState s = MakeState({Hero("Bob", Class::ClassRogue)}, 1, testing::kShopRoom);
  AddMonster(s, MonsterType::MonsterSlime, 100);
  resolvePlayerActions(s, {{0, Skill()}});
  EXPECT_EQ(s.CombatLog, Lines{"Bob scouted nearby rooms!"});
  // Exactly rooms 1 and 3 may be marked, so the room the party stands in stays unmarked as well.
  for (int64_t i = 0; i < 6; ++i) {
    EXPECT_EQ(s.Floor.Rooms[i].Visited, i == 1 || i == 3) << i;
  }
}

TEST(Turn, ItemUsesTheFirstConsumable) {
  const Item sword{"Iron Sword", ItemType::ItemWeapon, 3, 0};
  const Item potion{"HP Potion", ItemType::ItemConsumable, 30, 20};
  const Item elixir{"Elixir", ItemType::ItemConsumable, 50, 0};
  struct Case {
    int64_t hp;
    std::vector<Item> inventory;
    std::string line;
    int64_t wantHP;
    size_t wantItems;
  };
  const Case cases[] = {
      {50, {sword, potion, elixir}, "Ann used HP Potion, restored 30 HP", 80, 2},
      {100, {potion}, "Ann used HP Potion, restored 20 HP", 120, 0},
      {120, {potion}, "Ann used HP Potion, restored 0 HP", 120, 0},  // used up all the same
      {50, {sword}, "Ann has no items to use!", 50, 1},
      {50, {}, "Ann has no items to use!", 50, 0},
  };
  for (const Case& c : cases) {
    GameState s = MakeState({Hero("Ann", Class::ClassWarrior)});
    AddMonster(s, MonsterType::MonsterSlime, 100);
    s.Players[0]->HP = c.hp;
    s.Players[0]->Inventory = c.inventory;
    resolvePlayerActions(s, {{0, Do(ActionType::ActionItem)}});
    EXPECT_EQ(s.CombatLog, Lines{c.line});
    EXPECT_EQ(s.Players[0]->HP, c.wantHP);
    ASSERT_EQ(s.Players[0]->Inventory.size(), c.wantItems);
    // The potion was taken from the middle, and the items around it keep their order.
    if (c.wantItems == 2) {
      EXPECT_EQ(s.Players[0]->Inventory[0].Name, "Iron Sword");
      EXPECT_EQ(s.Players[0]->Inventory[1].Name, "Elixir");
    }
  }
}

// Fleeing is settled before attacks. In solo mode a success ends the turn at once, so Ann's blow,
// which would have killed the Slime, is never struck, nothing is paid and the room stays
// uncleared.
TEST(Turn, SoloFleeLeavesTheFightAsItStands) {
  GameState s = Duo();
  s.SoloMode = true;  // started alone; Bob joined later
  AddMonster(s, MonsterType::MonsterSlime, 5);
  Resolve(s, {{0, Attack(0)}, {1, Do(ActionType::ActionFlee)}}, {0.1});
  EXPECT_EQ(s.CombatLog, Lines{"Bob fled from battle!"});
  EXPECT_EQ(s.Phase, GamePhase::PhaseExploring);
  ASSERT_EQ(s.Monsters.size(), 1u);
  EXPECT_EQ(s.Monsters[0]->HP, 5);
  EXPECT_FALSE(s.Floor.Rooms[testing::kCombatRoom].Cleared);
  EXPECT_EQ(s.Players[0]->Gold, 0);
}

TEST(Turn, FleeInAPartyOrFailedGoesOnFighting) {
  for (bool success : {true, false}) {
    GameState s = Duo();
    AddMonster(s, MonsterType::MonsterSlime, 100);
    // The chance is one half with a strict comparison: 0.49 gets away and 0.5 does not. Outside
    // solo mode both outcomes play on, and Ann can still be attacked after fleeing.
    Resolve(s, {{0, Do(ActionType::ActionFlee)}}, {success ? 0.49 : 0.5, kFirstHero, kMid});
    EXPECT_EQ(s.CombatLog,
              (Lines{success ? "Ann fled from battle!" : "Ann failed to flee!", "Bob is defending",
                     "Slime attacks Ann for 1 dmg"}));
    EXPECT_EQ(s.Phase, GamePhase::PhaseCombat);
  }
}

TEST(Turn, TauntSteersThisTurnAndTheNext) {
  GameState s = MakeState({Hero("Bob", Class::ClassRogue), Hero("Ann", Class::ClassWarrior),
                           Hero("Dan", Class::ClassWarrior)});
  AddMonster(s, MonsterType::MonsterSlime, 100);
  // With 0 HP from the start it is swept off the list at the end of the turn, without an attack or
  // a reward line.
  AddMonster(s, MonsterType::MonsterSlime, 0).Name = "Corpse";  // not alive: not taunted
  // Taunted monsters draw no target roll: the first living Warrior, Ann, even though Dan taunted.
  Resolve(s, {{2, Skill()}}, {kMid});
  EXPECT_EQ(s.CombatLog, (Lines{"Bob is defending", "Ann is defending",
                                "Dan used Taunt! Enemies focus on Dan for 2 turns",
                                "Slime attacks Ann for 1 dmg"}));
  ASSERT_EQ(s.Monsters.size(), 1u);
  EXPECT_TRUE(s.Monsters[0]->TauntTarget);
  // Taunt is set for 2 turns and the turn it is used in counts as the first, leaving 1.
  EXPECT_EQ(s.Monsters[0]->TauntTurns, 1);

  Kill(*s.Players[1]);  // the next living Warrior is Dan
  Resolve(s, {}, {kMid});
  EXPECT_EQ(s.CombatLog.back(), "Slime attacks Dan for 1 dmg");
  EXPECT_FALSE(s.Monsters[0]->TauntTarget);
  // The taunt has run out, so the target roll is back in the script and picks Bob, first in the
  // party.
  Resolve(s, {}, {kFirstHero, kMid});
  EXPECT_EQ(s.CombatLog.back(), "Slime attacks Bob for 1 dmg");
}

TEST(Turn, BossSweepsEveryThirdCombatTurn) {
  GameState s = MakeState({Hero("Ann", Class::ClassWarrior), Hero("Bob", Class::ClassMage),
                           Hero("Cid", Class::ClassHealer)});
  Kill(*s.Players[2]);
  AddMonster(s, MonsterType::MonsterBoss5, 150);
  // Set by hand because beginTurn, which advances the counter, is not called. A sweep takes one
  // damage draw per living hero and no target roll; Cid is dead and is left out.
  s.CombatTurn = 3;
  // 0.5 * 15 - 8 is below 1 -> 1 for Ann; 7.5 - 3 = 4.5 rounds to 5 for Bob.
  Resolve(s, {}, {kMid, kMid});
  EXPECT_EQ(s.CombatLog, (Lines{"Ann is defending", "Bob is defending",
                                "Guardian AoE hits Ann for 1 dmg", "Guardian AoE hits Bob for 5 dmg"}));
  s.CombatTurn = 4;
  // Turn 4 is an ordinary attack with its target roll, at full strength: 15 - 8 = 7.
  Resolve(s, {}, {kFirstHero, kMid});
  EXPECT_EQ(s.CombatLog.back(), "Guardian attacks Ann for 7 dmg");
}

TEST(Turn, PartyWiped) {
  GameState s = MakeState({Hero("Ann", Class::ClassWarrior)});
  AddMonster(s, MonsterType::MonsterSlime, 100);
  // Even the minimum damage of 1 is enough to bring down the last hero.
  s.Players[0]->HP = 1;
  Resolve(s, {}, {kFirstHero, kMid});
  EXPECT_EQ(s.CombatLog, (Lines{"Ann is defending", "Slime attacks Ann for 1 dmg", "Party wiped!"}));
  EXPECT_TRUE(s.Players[0]->Dead);
  EXPECT_EQ(s.Phase, GamePhase::PhaseResult);
  EXPECT_TRUE(s.GameOver);
  EXPECT_FALSE(s.Victory);
}

TEST(Turn, NobodyAliveAtTheStartIsAWipe) {
  GameState s = Duo();
  Kill(*s.Players[0]);
  Kill(*s.Players[1]);
  AddMonster(s, MonsterType::MonsterSlime, 100);
  // The target roll is drawn even with nobody to hit, but no damage draw follows. Ann's attack is
  // dropped because she is dead.
  Resolve(s, {{0, Attack(0)}}, {kFirstHero});  // the Slime finds no living target
  EXPECT_EQ(s.CombatLog, Lines{"Party wiped!"});
  EXPECT_TRUE(s.GameOver);
}

TEST(Turn, ResolutionClearsTheLogAndIgnoresStrangersAndTheDead) {
  GameState s = Duo();
  AddMonster(s, MonsterType::MonsterSlime, 100);
  Kill(*s.Players[1]);
  addLog(s, "an old line");
  s.TurnDeadline = Clock::now();
  // Slot 1 is dead, and 9 and -1 are not in the party. Ann sent nothing and therefore defends.
  Resolve(s, {{1, Attack(0)}, {9, Attack(0)}, {-1, Attack(0)}}, {kFirstHero, kMid});
  EXPECT_EQ(s.CombatLog, (Lines{"Ann is defending", "Slime attacks Ann for 1 dmg"}));
  EXPECT_EQ(s.TurnDeadline, Clock::time_point{});
  EXPECT_EQ(s.Monsters[0]->HP, 100);
}

// The reward is 5 plus the floor number, held at 15 from floor 10 on.
TEST(KillRewards, BaseGoldByFloor) {
  const std::pair<int64_t, int64_t> cases[] = {{1, 6}, {3, 8}, {9, 14}, {10, 15}, {12, 15}, {20, 15}};
  for (const auto& [floor, gold] : cases) EXPECT_EQ(BaseGoldReward(floor), gold) << floor;
}

// Floor 12 gives the capped base of 15, and two kills in one turn show that relics work once per
// kill.
TEST(KillRewards, RelicsHealAndAddGoldForTheLivingOnly) {
  GameState s = MakeState({Hero("Ann", Class::ClassWarrior), Hero("Bob", Class::ClassRogue),
                           Hero("Cid", Class::ClassHealer)},
                          12);
  s.Players[0]->Relics = {MakeBossRelic(3), MakeBossRelic(1), MakeBossRelic(3)};  // two Gold Charms
  s.Players[1]->Relics = {MakeBossRelic(0)};
  // The first kill heals 83 to 85 and the second nothing, yet both log lines name the relic's full
  // 5 HP.
  s.Players[1]->HP = 83;  // of 85: the second heal is capped
  s.Players[2]->Relics = {MakeBossRelic(0), MakeBossRelic(3)};
  Kill(*s.Players[2]);
  AddMonster(s, MonsterType::MonsterSlime, 1).DEF = 0;
  AddMonster(s, MonsterType::MonsterSlime, 1).DEF = 0;
  Resolve(s, {{0, Attack(0)}, {1, Attack(1)}}, {kMid, kMid});
  // Seven lines are written and the last five kept, so neither hit line remains.
  EXPECT_EQ(s.CombatLog.size(), 5u);  // the first hit line has scrolled off
  EXPECT_EQ(s.CombatLog, (Lines{"Bob's relic heals 5 HP", "Slime defeated! +15 gold",
                                "Bob's relic heals 5 HP", "Slime defeated! +15 gold", "Room cleared!"}));
  EXPECT_EQ(s.Players[0]->Gold, 50);  // (15 + 5 + 5) per kill
  EXPECT_EQ(s.Players[1]->Gold, 30);
  EXPECT_EQ(s.Players[1]->HP, 85);
  // A dead hero gets neither gold nor healing, even while holding both kinds of relic.
  EXPECT_EQ(s.Players[2]->Gold, 0);
  EXPECT_EQ(s.Players[2]->HP, 0);
}

}  // namespace
}  // namespace umbervault::game
