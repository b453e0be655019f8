/*
 * Carries one combat turn through the game state: beginTurn raises the counters and tells the
 * session how many submissions to wait for, and resolveTurn later applies what was collected.
 * Heroes go first, in party order; skills, items and flight take effect as each hero is reached,
 * while attacks are gathered and resolved together afterwards. Kills are then paid, the fallen
 * removed and an emptied room cleared before any surviving monsters answer. Nothing here takes a
 * lock: the session holds its own around beginTurn and resolveTurn.
 */
#include "game/turn.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "combat/combat.h"
#include "game/floor_advance.h"

namespace umbervault::game {
namespace {

using entity::Class;
using entity::Player;

std::string_view coopSuffix(const combat::AttackResult& r) { return r.CoopApplied ? " (co-op!)" : ""; }

// The Healer's skill: the hero at targetIdx, or the first hero for an index off the party.
void healSkill(GameState& state, const Player& healer, int64_t targetIdx) {
  // The fallback to index 0 below needs at least one hero.
  if (state.Players.empty()) return;
  const bool inParty = targetIdx >= 0 && targetIdx < static_cast<int64_t>(state.Players.size());
  Player& target = *state.Players[inParty ? static_cast<size_t>(targetIdx) : 0];
  // The log reports the measured change in HP, not the 30 asked for, so it stays right whatever
  // Heal lets through.
  const int64_t before = target.HP;
  entity::Heal(target, 30);
  addLog(state, fmt::format("{} healed {} for {} HP", healer.Name, target.Name, target.HP - before));
}

void scoutSkill(GameState& state, const Player& rogue) {
  auto& rooms = state.Floor.Rooms;
  const int64_t cur = state.Floor.CurrentRoom;
  if (cur >= 0 && cur < static_cast<int64_t>(rooms.size())) {
    for (int64_t n : rooms[static_cast<size_t>(cur)].Neighbors) {
      // Only Visited is set; Cleared stays as it was, so scouting does not use up what a room
      // holds.
      if (n >= 0 && n < static_cast<int64_t>(rooms.size())) rooms[static_cast<size_t>(n)].Visited = true;
    }
  }
  addLog(state, fmt::format("{} scouted nearby rooms!", rogue.Name));
}

void useItem(GameState& state, Player& p) {
  auto it = std::find_if(p.Inventory.begin(), p.Inventory.end(), [](const entity::Item& item) {
    return item.Type == entity::ItemType::ItemConsumable;
  });
  if (it == p.Inventory.end()) {
    addLog(state, fmt::format("{} has no items to use!", p.Name));
    return;
  }
  const int64_t before = p.HP;
  // A negative Bonus counts as 0 and the sum stops at MaxHP: 90 of 100 HP with a Bonus of 30 gives
  // 100, logged as 10 restored.
  p.HP = std::min(p.HP + std::max<int64_t>(it->Bonus, 0), p.MaxHP);
  // Copied because the erase below invalidates the iterator, and the log line still needs the
  // name.
  const std::string name = it->Name;
  p.Inventory.erase(it);
  addLog(state, fmt::format("{} used {}, restored {} HP", p.Name, name, p.HP - before));
}

// Rewards for one fallen monster: relic heals and gold for every living hero, the defeated line.
void payKill(GameState& state, const entity::Monster& m) {
  const int64_t reward = BaseGoldReward(state.FloorNum);
  for (const auto& p : state.Players) {
    if (entity::IsDead(*p)) continue;
    int64_t bonus = 0;
    for (const entity::Relic& r : p->Relics) {
      if (r.Effect == entity::RelicEffect::RelicHealOnKill) {
        entity::Heal(*p, r.Value);
        addLog(state, fmt::format("{}'s relic heals {} HP", p->Name, r.Value));
      } else if (r.Effect == entity::RelicEffect::RelicGoldBoost) {
        bonus += r.Value;
      }
    }
    // Each living hero gets the full reward, not a share, plus the sum of their own gold relics.
    // On floor 3 two relics of value 5 make it 8 + 10 = 18, while the shared log line names only
    // the 8.
    p->Gold += reward + bonus;
  }
  addLog(state, fmt::format("{} defeated! +{} gold", m.Name, reward));
}

}  // namespace

// Grows by one per floor up to a cap: 6 on floor 1, 15 on floor 10 and still 15 on floor 20.
int64_t BaseGoldReward(int64_t floorNum) { return std::min<int64_t>(floorNum + 5, 15); }

int64_t beginTurn(GameState& state) {
  ++state.TurnNum;
  ++state.CombatTurn;
  return std::count_if(state.Players.begin(), state.Players.end(),
                       [](const auto& p) { return !entity::IsDead(*p); });
}

void resolveTurn(GameState& state, ActionTable& actions) {
  state.TurnDeadline = {};
  // The log shows the last resolved turn for the whole next window, so it is cleared here.
  clearLog(state);
  for (size_t i = 0; i < state.Players.size(); ++i) {
    if (!entity::IsDead(*state.Players[i])) {
      // try_emplace leaves a submitted action alone and fills in only the missing ones.
      actions.try_emplace(static_cast<int64_t>(i), PlayerAction{ActionType::ActionWait, 0});
    }
  }
  // Heroes before monsters: a monster felled this turn is off the list before it could strike
  // back.
  resolvePlayerActions(state, actions);
  resolveMonsterActions(state);
}

void resolvePlayerActions(GameState& state, const ActionTable& actions) {
  // Remembers who was standing, by index in Monsters, so that only deaths of this turn are paid.
  // The list must keep its order until the payment loop is done.
  std::vector<bool> aliveAtStart;
  aliveAtStart.reserve(state.Monsters.size());
  for (const auto& m : state.Monsters) aliveAtStart.push_back(m->HP > 0);

  std::vector<combat::AttackIntent> intents;
  // Filled in step with intents, so that results[i] can be credited to owners[i].
  std::vector<const Player*> owners;
  for (size_t i = 0; i < state.Players.size(); ++i) {
    Player& p = *state.Players[i];
    if (entity::IsDead(p)) continue;
    auto entry = actions.find(static_cast<int64_t>(i));
    if (entry == actions.end()) continue;
    const PlayerAction& action = entry->second;
    switch (action.Type) {
      case ActionType::ActionAttack:
        intents.push_back({entity::EffectiveATK(p), action.TargetIdx,
                           combat::PlainAttackMultiplier, false});
        owners.push_back(&p);
        break;
      case ActionType::ActionSkill:
        switch (p.Class) {
          case Class::ClassWarrior:
            for (const auto& m : state.Monsters) {
              if (m->HP > 0) {
                m->TauntTarget = true;
                // Set before the monsters choose, so the taunt already stands this turn. A second
                // Taunt sets the count back to 2 instead of adding to it.
                m->TauntTurns = 2;
              }
            }
            addLog(state, fmt::format("{} used Taunt! Enemies focus on {} for 2 turns", p.Name, p.Name));
            break;
          case Class::ClassMage:
            intents.push_back({entity::EffectiveATK(p), -1, combat::AoEAttackMultiplier, true});
            owners.push_back(&p);
            break;
          case Class::ClassHealer:
            healSkill(state, p, action.TargetIdx);
            break;
          case Class::ClassRogue:
            scoutSkill(state, p);
            break;
        }
        break;
      case ActionType::ActionItem:
        useItem(state, p);
        break;
      case ActionType::ActionFlee:
        if (combat::AttemptFlee()) {
          addLog(state, fmt::format("{} fled from battle!", p.Name));
          if (state.SoloMode) {
            // The fight is left as it stands: no attacks, no rewards, room not cleared.
            state.Phase = GamePhase::PhaseExploring;
            return;
          }
        } else {
          addLog(state, fmt::format("{} failed to flee!", p.Name));
        }
        break;
      case ActionType::ActionWait:
        addLog(state, fmt::format("{} is defending", p.Name));
        break;
    }
  }

  if (!intents.empty() && !state.Monsters.empty()) {
    const auto results = combat::ResolveAttacks(intents, state.Monsters);
    for (size_t i = 0; i < results.size() && i < owners.size(); ++i) {
      const combat::AttackResult& r = results[i];
      if (r.IsAoE) {
        addLog(state, fmt::format("{} hit all enemies for {} total dmg{}", owners[i]->Name, r.Damage,
                                  coopSuffix(r)));
      } else if (r.TargetIdx >= 0 && r.TargetIdx < static_cast<int64_t>(state.Monsters.size())) {
        addLog(state, fmt::format("{} hit {} for {} dmg{}", owners[i]->Name,
                                  state.Monsters[static_cast<size_t>(r.TargetIdx)]->Name, r.Damage,
                                  coopSuffix(r)));
      }
    }
  }

  for (size_t i = 0; i < state.Monsters.size(); ++i) {
    const entity::Monster& m = *state.Monsters[i];
    if (m.HP > 0 || !aliveAtStart[i]) continue;
    payKill(state, m);
    // Granted after payKill, so a relic won from this boss does not raise the pay for the same
    // kill.
    if (m.IsBoss) grantBossRelic(state);
  }

  // Removal waits until here because the loop above matches monsters to aliveAtStart by index.
  std::erase_if(state.Monsters.edit(), [](const auto& m) { return m->HP <= 0; });

  if (state.Monsters.empty()) {
    auto& rooms = state.Floor.Rooms;
    const int64_t cur = state.Floor.CurrentRoom;
    const bool valid = cur >= 0 && cur < static_cast<int64_t>(rooms.size());
    if (valid) rooms[static_cast<size_t>(cur)].Cleared = true;
    state.Monsters = {};  // the next fight brings a list of its own; keep no empty one
    addLog(state, "Room cleared!");
    if (valid && rooms[static_cast<size_t>(cur)].Type == dungeon::RoomType::RoomBoss) {
      // No phase is set in this branch; that is left to advanceFloor.
      advanceFloor(state);
    } else {
      state.Phase = GamePhase::PhaseExploring;
    }
  }
}

void resolveMonsterActions(GameState& state) {
  // A solo escape or a cleared room has already ended the fight, and then nobody strikes.
  if (state.Phase != GamePhase::PhaseCombat) return;
  for (const auto& mp : state.Monsters) {
    entity::Monster& m = *mp;
    if (m.HP <= 0) continue;
    // Decided monster by monster, so each choice sees the heroes felled by the monsters before it.
    // CombatTurn is 1 in the first turn of a fight.
    const combat::MonsterDecision d = combat::MonsterAI(m, state.Players, state.CombatTurn);
    if (d.isAoE) {
      for (const auto& p : state.Players) {
        if (entity::IsDead(*p)) continue;
        const int64_t dmg = combat::CalcDamage(m.ATK, entity::EffectiveDEF(*p), combat::BossSweepMultiplier);
        entity::TakeDamage(*p, dmg);
        addLog(state, fmt::format("{} AoE hits {} for {} dmg", m.Name, p->Name, dmg));
      }
    } else if (d.targetIdx >= 0 && d.targetIdx < static_cast<int64_t>(state.Players.size()) &&
               !entity::IsDead(*state.Players[static_cast<size_t>(d.targetIdx)])) {
      Player& target = *state.Players[static_cast<size_t>(d.targetIdx)];
      const int64_t dmg = combat::CalcDamage(m.ATK, entity::EffectiveDEF(target), combat::PlainAttackMultiplier);
      entity::TakeDamage(target, dmg);
      addLog(state, fmt::format("{} attacks {} for {} dmg", m.Name, target.Name, dmg));
    }
    // Ticks even when the monster found no valid target, so a taunt runs out by turns, not by
    // attacks made.
    entity::TickTaunt(m);
  }
  const bool anyAlive = std::any_of(state.Players.begin(), state.Players.end(),
                                    [](const auto& p) { return !entity::IsDead(*p); });
  // The session compares GameOver before and after the resolution to notice the end of the run;
  // Victory is left untouched here.
  if (!anyAlive) {
    state.Phase = GamePhase::PhaseResult;
    state.GameOver = true;
    addLog(state, "Party wiped!");
  }
}

}  // namespace umbervault::game
