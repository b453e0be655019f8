// The boss relic table: the four relics a living hero may receive when a boss falls, drawn
// uniformly by index. Constant; readable from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "entity/item.h"

namespace umbervault::game {

struct RelicRow {
  std::string_view Name;
  entity::RelicEffect Effect = entity::RelicEffect::RelicHealOnKill;
  int64_t Value = 0;
  int64_t Price = 0;
};

inline constexpr std::array<RelicRow, 4> bossRelics{{
    {"Vampiric Ring", entity::RelicEffect::RelicHealOnKill, 5, 100},
    {"Power Amulet", entity::RelicEffect::RelicATKBoost, 3, 120},
    {"Iron Ward", entity::RelicEffect::RelicDEFBoost, 2, 100},
    {"Gold Charm", entity::RelicEffect::RelicGoldBoost, 5, 150},
}};

// A relic record made from row i of bossRelics (i must be in 0..3).
inline entity::Relic MakeBossRelic(size_t i) {
  const RelicRow& r = bossRelics[i];
  return entity::Relic{std::string(r.Name), r.Effect, r.Value, r.Price};
}

}  // namespace umbervault::game
