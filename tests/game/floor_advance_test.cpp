#include "game/floor_advance.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/relic_table.h"
#include "game/turn.h"
#include "state_fixture.h"
#include "support/scripted_random.h"
#include "util/random.h"

namespace umbervault::game {
namespace {

using entity::Class;
using entity::MonsterType;
using testing::AddMonster;
using testing::Hero;
using testing::MakeState;
using Lines = std::vector<std::string>;

// Death is held in two fields, so both are set here and the revival tests check both.
void Kill(entity::Player& p) {
  p.HP = 0;
  p.Dead = true;
}

TEST(BossRelics, TableRows) {
  const RelicRow want[] = {{"Vampiric Ring", entity::RelicEffect::RelicHealOnKill, 5, 100},
                           {"Power Amulet", entity::RelicEffect::RelicATKBoost, 3, 120},
                           {"Iron Ward", entity::RelicEffect::RelicDEFBoost, 2, 100},
                           {"Gold Charm", entity::RelicEffect::RelicGoldBoost, 5, 150}};
  for (size_t i = 0; i < 4; ++i) {
    const entity::Relic r = MakeBossRelic(i);
    EXPECT_EQ(r.Name, want[i].Name);
    EXPECT_EQ(r.Effect, want[i].Effect);
    EXPECT_EQ(r.Value, want[i].Value);
    EXPECT_EQ(r.Price, want[i].Price);
  }
}

TEST(BossRelics, OnePerLivingHeroDuplicatesAllowed) {
  GameState s = MakeState({Hero("Ann", Class::ClassWarrior), Hero("Bob", Class::ClassMage),
                           Hero("Cid", Class::ClassHealer)});
  Kill(*s.Players[1]);
  // Cid already owns row 2 and draws it again below, so a grant that skipped owned relics would
  // fail.
  s.Players[2]->Relics = {MakeBossRelic(2)};
  // Only Ann and Cid draw. Bob is dead, takes no draw and gets no relic.
  util::ScriptedRandom script({int64_t{1}, int64_t{2}});
  grantBossRelic(s);
  EXPECT_EQ(script.Mismatches(), 0u);
  EXPECT_EQ(script.Remaining(), 0u);
  EXPECT_EQ(s.CombatLog, (Lines{"Ann obtained relic: Power Amulet", "Cid obtained relic: Iron Ward"}));
  EXPECT_TRUE(s.Players[1]->Relics.empty());
  ASSERT_EQ(s.Players[2]->Relics.size(), 2u);
  EXPECT_EQ(s.Players[2]->Relics[1].Name, "Iron Ward");
  // Each copy counts: 5 base + 2 + 2.
  EXPECT_EQ(entity::EffectiveDEF(*s.Players[2]), 9);
  // The amulet adds 3 to the Warrior's base attack of 12.
  EXPECT_EQ(entity::EffectiveATK(*s.Players[0]), 15);
}

TEST(FloorAdvance, ReviveShareIsTruncated) {
  // The share is 30 percent of the maximum: a Warrior with 120 gets 36.
  const std::pair<Class, int64_t> cases[] = {{Class::ClassWarrior, 36}, {Class::ClassMage, 21},
                                             {Class::ClassHealer, 27}, {Class::ClassRogue, 25}};
  for (const auto& [cls, hp] : cases) {
    GameState s = MakeState({Hero("Ann", cls), Hero("Bob", cls)});
    Kill(*s.Players[0]);
    // 3 HP lies below each revive share, so a revival that also touched the living would show.
    s.Players[1]->HP = 3;
    reviveDead(s);
    EXPECT_FALSE(s.Players[0]->Dead);
    EXPECT_EQ(s.Players[0]->HP, hp);
    EXPECT_EQ(s.Players[1]->HP, 3);  // the living keep their HP
  }
}

// Ann kills the floor's boss (4 HP against her 12 ATK and its 8 DEF) in the boss room.
GameState BossFight(std::vector<entity::Player> heroes, int64_t floor) {
  GameState s = MakeState(std::move(heroes), floor, testing::kBossRoom);
  AddMonster(s, MonsterType::MonsterBoss5, 4);
  // Values other than the defaults show what the descent keeps and what it resets: TurnNum and
  // ShopItems stay, CombatTurn goes back to 0.
  s.TurnNum = 17;
  s.CombatTurn = 2;
  s.ShopItems = {entity::Item{"HP Potion", entity::ItemType::ItemConsumable, 30, 20}};
  return s;
}

TEST(FloorAdvance, BossKillDescendsAndRevives) {
  GameState s = BossFight({Hero("Ann", Class::ClassWarrior), Hero("Bob", Class::ClassMage),
                           Hero("Eve", Class::ClassRogue)},
                          1);
  Kill(*s.Players[1]);
  s.Players[2]->HP = 40;
  const auto oldTiles = s.Floor.Tiles;
  // 0.5 serves Ann's attack, 0 gives her the Vampiric Ring and 3 gives Eve the Gold Charm. Bob is
  // still dead when relics are handed out, so no draw is meant for him.
  util::ScriptedRandom script({0.5, int64_t{0}, int64_t{3}});
  // Only Ann has an action. Eve, who has no entry, defends.
  ActionTable actions{{0, {ActionType::ActionAttack, 0}}};
  resolveTurn(s, actions);
  EXPECT_EQ(script.Remaining(), 0u);  // the new floor's draws follow the script
  // "Eve is defending" and the hit line have scrolled off.
  EXPECT_EQ(s.CombatLog, (Lines{"Guardian defeated! +6 gold", "Ann obtained relic: Vampiric Ring",
                                "Eve obtained relic: Gold Charm", "Room cleared!", "Descending to B2..."}));
  EXPECT_EQ(s.FloorNum, 2);
  EXPECT_EQ(s.Floor.Number, 2);
  ASSERT_FALSE(s.Floor.Rooms.empty());
  EXPECT_NE(s.Floor.Tiles, nullptr);
  EXPECT_EQ(s.Floor.CurrentRoom, 0);
  // The party stands in room 0 of the new floor, yet even that room is unvisited, since no room
  // has been entered.
  for (const auto& room : s.Floor.Rooms) {
    EXPECT_FALSE(room.Visited);
    EXPECT_FALSE(room.Cleared);
  }
  EXPECT_EQ(s.Phase, GamePhase::PhaseExploring);
  EXPECT_EQ(s.CombatTurn, 0);
  EXPECT_EQ(s.TurnNum, 17);  // resolution does not count turns; beginTurn does
  EXPECT_TRUE(s.Monsters.empty());
  EXPECT_EQ(s.ShopItems.size(), 1u);
  EXPECT_FALSE(s.Players[1]->Dead);
  EXPECT_EQ(s.Players[1]->HP, 21);
  // The order of steps matters here: gold and relics are given before the dead are revived. With
  // revival first, Bob would take Eve's relic draw and the script would come up short.
  EXPECT_TRUE(s.Players[1]->Relics.empty());
  EXPECT_EQ(s.Players[1]->Gold, 0);
  EXPECT_EQ(s.Players[2]->HP, 40);
  // The gold is not split; each living hero receives the full 6 named in the log.
  EXPECT_EQ(s.Players[2]->Gold, 6);
  ASSERT_EQ(s.Players[0]->Relics.size(), 1u);
  testing::ExpectInvariants(s);
}

TEST(FloorAdvance, PartyOfFourKeepsTheLastFiveLines) {
  GameState s = BossFight({Hero("Ann", Class::ClassWarrior), Hero("Bob", Class::ClassMage),
                           Hero("Cid", Class::ClassHealer), Hero("Eve", Class::ClassRogue)},
                          3);
  util::ScriptedRandom script({0.5, int64_t{0}, int64_t{1}, int64_t{2}, int64_t{3}});
  ActionTable actions{{0, {ActionType::ActionAttack, 0}}};
  resolveTurn(s, actions);
  // The log holds five lines. Four relic lines and the two closing lines already make six, so even
  // Ann's relic line has been pushed out.
  EXPECT_EQ(s.CombatLog, (Lines{"Bob obtained relic: Power Amulet", "Cid obtained relic: Iron Ward",
                                "Eve obtained relic: Gold Charm", "Room cleared!", "Descending to B4..."}));
}

TEST(FloorAdvance, LastBossWinsTheRun) {
  GameState s = BossFight({Hero("Ann", Class::ClassWarrior), Hero("Bob", Class::ClassMage)}, 20);
  Kill(*s.Players[1]);
  // The log takes a monster's name from this field, not from its type, so the expected lines below
  // say Archlich.
  s.Monsters[0]->Name = "Archlich";
  // Compared after the turn to show that the old floor is still in place.
  const auto rooms = s.Floor.Rooms.size();
  util::ScriptedRandom script({0.5, int64_t{2}});
  ActionTable actions{{0, {ActionType::ActionAttack, 0}}};
  resolveTurn(s, actions);
  EXPECT_EQ(script.Mismatches(), 0u);
  EXPECT_EQ(script.Remaining(), 0u);  // no floor is generated and no monster acts
  EXPECT_EQ(s.CombatLog, (Lines{"Ann hit Archlich for 4 dmg", "Archlich defeated! +15 gold",
                                "Ann obtained relic: Iron Ward", "Room cleared!",
                                "You conquered the Umbervault!"}));
  EXPECT_EQ(s.FloorNum, 20);
  EXPECT_EQ(s.Floor.Rooms.size(), rooms);
  EXPECT_EQ(s.Phase, GamePhase::PhaseResult);
  EXPECT_TRUE(s.GameOver);
  EXPECT_TRUE(s.Victory);
  // Revival belongs to the descent. Winning the run does not descend, so Bob stays dead.
  EXPECT_TRUE(s.Players[1]->Dead);
  testing::ExpectInvariants(s);
}

}  // namespace
}  // namespace umbervault::game
