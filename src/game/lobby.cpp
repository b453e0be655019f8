#include "game/lobby.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdlib>
#include <cstdint>
#include <functional>
#include <utility>

#include "util/log.h"
#include "util/random.h"

namespace umbervault::game {

std::string_view String(RoomStatus status) {
  switch (status) {
    case RoomStatus::RoomWaiting:
      return "Waiting";
    case RoomStatus::RoomPlaying:
      return "Playing";
  }
  return "";
}

std::string generateCode() {
  std::string code(CodeLength, ' ');
  for (char& c : code) {
    c = CodeAlphabet[static_cast<size_t>(util::Intn(static_cast<int64_t>(CodeAlphabet.size())))];
  }
  return code;
}

namespace {

// The code's place in the code space, from its letters; SIZE_MAX for any other text.
size_t codeIndex(std::string_view code) {
  if (code.size() != CodeLength) return SIZE_MAX;
  size_t index = 0;
  for (char c : code) {
    const size_t at = CodeAlphabet.find(c);
    if (at == std::string_view::npos) return SIZE_MAX;
    index = index * CodeAlphabet.size() + at;
  }
  return index;
}

std::string codeAt(size_t index) {
  std::string code(CodeLength, ' ');
  for (size_t i = CodeLength; i-- > 0;) {
    code[i] = CodeAlphabet[index % CodeAlphabet.size()];
    index /= CodeAlphabet.size();
  }
  return code;
}

// A non-negative decimal number from the environment, or fallback.
int64_t numberFromEnvironment(const char* name, int64_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr) return fallback;
  const std::string_view view(text);
  int64_t value = 0;
  const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
  if (error != std::errc() || end != view.data() + view.size() || value < 0) return fallback;
  return value;
}

// Random draws before CreateRoom looks for a free code in order: at most half the codes are
// taken while rooms retire, so these almost always find one.
constexpr int codeDraws = 16;

}  // namespace

LobbyLimits LimitsFromEnvironment() {
  LobbyLimits limits;
  limits.maxRooms = static_cast<size_t>(
      std::min<int64_t>(numberFromEnvironment("UMBERVAULT_MAX_ROOMS", static_cast<int64_t>(limits.maxRooms)),
                        static_cast<int64_t>(CodeSpace)));
  limits.roomsPerMinute = numberFromEnvironment("UMBERVAULT_ROOMS_PER_MINUTE", limits.roomsPerMinute);
  return limits;
}

size_t LowWaterMark(size_t maxRooms) { return maxRooms - std::max<size_t>(maxRooms / 10, maxRooms > 0 ? 1 : 0); }

RoomHold& RoomHold::operator=(RoomHold&& other) noexcept {
  if (this != &other) {
    reset();
    lobby_ = std::exchange(other.lobby_, nullptr);
    code_ = std::move(other.code_);
    kind_ = other.kind_;
  }
  return *this;
}

void RoomHold::reset() {
  if (lobby_ == nullptr) return;
  std::exchange(lobby_, nullptr)->release(code_, kind_);
  code_.clear();
}

Lobby::Lobby(std::chrono::milliseconds turnTimeout, std::shared_ptr<TurnScheduler> scheduler, LobbyLimits limits)
    : turnTimeout_(turnTimeout),
      scheduler_(scheduler ? std::move(scheduler) : std::make_shared<TurnScheduler>(LobbyTurnThreads)),
      limits_(LobbyLimits{.maxRooms = std::min(limits.maxRooms, CodeSpace), .roomsPerMinute = limits.roomsPerMinute}),
      lowMark_(LowWaterMark(limits_.maxRooms)),
      quota_(limits.roomsPerMinute),
      usedCodes_((CodeSpace + 63) / 64, 0) {}

void Lobby::markCode(const std::string& code, bool used) {
  const size_t index = codeIndex(code);
  const uint64_t bit = uint64_t{1} << (index % 64);
  if (used) {
    usedCodes_[index / 64] |= bit;
  } else {
    usedCodes_[index / 64] &= ~bit;
  }
}

std::string Lobby::freeCode() const {
  if (rooms_.size() >= CodeSpace) return "";
  std::string code;
  for (int i = 0; i < codeDraws; ++i) {
    code = generateCode();
    if (!rooms_.contains(code)) return code;
  }
  // A crowded code space: the first free code from the last draw on, a word of 64 at a time.
  const size_t words = usedCodes_.size();
  const size_t start = codeIndex(code) / 64;
  for (size_t k = 0; k <= words; ++k) {
    const size_t w = (start + k) % words;
    uint64_t freeBits = ~usedCodes_[w];
    if (w == words - 1 && CodeSpace % 64 != 0) freeBits &= (uint64_t{1} << (CodeSpace % 64)) - 1;
    if (freeBits != 0) return codeAt(w * 64 + static_cast<size_t>(std::countr_zero(freeBits)));
  }
  return "";
}

int Lobby::groupOf(const RoomEntry& entry) {
  if (entry.over->load(std::memory_order_acquire)) return 2;
  return entry.room.Players.size() >= RoomCapacity ? 1 : 0;
}

void Lobby::setIdle(RoomEntry& entry, bool idle) {
  if (entry.idle) {
    (entry.idleOver ? idleOver_ : idleAbandoned_).erase(entry.idleAt);
    entry.idle = false;
  }
  if (!idle) return;
  entry.idleOver = entry.over->load(std::memory_order_acquire);
  std::list<RoomEntry*>& list = entry.idleOver ? idleOver_ : idleAbandoned_;
  entry.idleAt = list.insert(list.end(), &entry);
  entry.idle = true;
}

void Lobby::touch(RoomEntry& entry) {
  if (entry.idle) setIdle(entry, true);
}

void Lobby::dropFromWithGame(RoomEntry& entry) {
  if (entry.withGameAt == SIZE_MAX) return;
  const size_t at = entry.withGameAt;
  withGame_[at] = withGame_.back();
  withGame_[at]->withGameAt = at;
  withGame_.pop_back();
  entry.withGameAt = SIZE_MAX;
}

void Lobby::retire(RoomEntry& entry, std::vector<std::shared_ptr<GameSession>>& released) {
  setIdle(entry, false);
  dropFromWithGame(entry);
  if (entry.room.Session) released.push_back(std::move(entry.room.Session));
  order_.erase(entry.seq);
  markCode(entry.room.Code, false);
  const std::string code = entry.room.Code;
  rooms_.erase(code);
}

size_t Lobby::retireSome(std::vector<std::shared_ptr<GameSession>>& released) {
  if (limits_.maxRooms == 0) return 0;
  if (!retiring_) {
    if (rooms_.size() < limits_.maxRooms) return 0;
    retiring_ = true;
    retiredBatch_ = 0;
  }
  for (size_t n = 0; n < RetirePerRoom && rooms_.size() > lowMark_; ++n) {
    std::list<RoomEntry*>& from = !idleOver_.empty() ? idleOver_ : idleAbandoned_;
    if (from.empty()) break;
    retire(*from.front(), released);
    ++retiredBatch_;
  }
  // The way down ends at the low mark, or when every room left is held.
  if (rooms_.size() > lowMark_ && (!idleOver_.empty() || !idleAbandoned_.empty())) return 0;
  retiring_ = false;
  return std::exchange(retiredBatch_, 0);
}

util::Result<std::string> Lobby::CreateRoom(std::string name) {
  std::string code;
  size_t retired = 0;
  size_t left = 0;
  std::vector<std::shared_ptr<GameSession>> released;  // destroyed after the lock
  {
    util::WriterLock lock(mu_);
    letGoFinished(released);
    retired = retireSome(released);
    left = rooms_.size();
    code = freeCode();
    if (code.empty()) return util::Fail("no free room code");
    RoomEntry entry;
    entry.room.Code = code;
    entry.room.Name = std::move(name);
    entry.seq = nextSeq_++;
    entry.over = std::make_shared<std::atomic<bool>>(false);
    RoomEntry& stored = rooms_.emplace(code, std::move(entry)).first->second;
    order_.emplace(stored.seq, &stored);
    markCode(code, true);
    setIdle(stored, true);
  }
  if (retired > 0) util::Logf("retired %d rooms nobody held, %d left", retired, left);
  util::Logf("room %s created", code);
  return code;
}

util::Result<std::string> Lobby::CreateRoom(std::string name, RoomSource source) {
  if (!quota_.Allow(source.address, source.fingerprint, RoomQuota::Clock::now())) {
    return util::Fail(fmt::format("too many rooms from {}", source.address));
  }
  return CreateRoom(std::move(name));
}

util::Result<void> Lobby::JoinRoom(std::string_view code, std::string playerName) {
  util::WriterLock lock(mu_);
  auto it = rooms_.find(std::string(code));
  if (it == rooms_.end()) return util::Fail(fmt::format("room {} not found", code));
  LobbyRoom& room = it->second.room;
  if (room.Players.size() >= RoomCapacity) return util::Fail(fmt::format("room {} is full", code));
  if (room.Status != RoomStatus::RoomWaiting) {
    return util::Fail(fmt::format("room {} already in progress", code));
  }
  room.Players.push_back(std::move(playerName));
  touch(it->second);
  return {};
}

RoomHold Lobby::Hold(std::string_view code, HoldKind kind) {
  RoomHold hold;
  util::WriterLock lock(mu_);
  auto it = rooms_.find(std::string(code));
  if (it == rooms_.end()) return hold;
  RoomEntry& entry = it->second;
  if (kind == HoldKind::Member) {
    if (entry.memberHolds++ == 0) connected_.emplace(entry.seq, &entry);
  } else {
    ++entry.spectatorHolds;
  }
  setIdle(entry, false);
  hold.lobby_ = this;
  hold.code_ = entry.room.Code;
  hold.kind_ = kind;
  return hold;
}

void Lobby::release(const std::string& code, HoldKind kind) {
  util::WriterLock lock(mu_);
  auto it = rooms_.find(code);
  if (it == rooms_.end()) return;  // a held room is never retired; kept for safety
  RoomEntry& entry = it->second;
  if (kind == HoldKind::Member) {
    if (entry.memberHolds > 0 && --entry.memberHolds == 0) connected_.erase(entry.seq);
  } else if (entry.spectatorHolds > 0) {
    --entry.spectatorHolds;
  }
  if (entry.memberHolds == 0 && entry.spectatorHolds == 0) setIdle(entry, true);
}

std::optional<LobbyRoom> Lobby::GetRoom(std::string_view code) const {
  util::ReaderLock lock(mu_);
  auto it = rooms_.find(std::string(code));
  if (it == rooms_.end()) return std::nullopt;
  return it->second.room;
}

size_t Lobby::RoomCount() const {
  util::ReaderLock lock(mu_);
  return rooms_.size();
}

std::vector<LobbyRoom> Lobby::ListRooms() const { return ListRoomsPage(0, SIZE_MAX).Rows; }

template <typename Range>
size_t Lobby::pagePart(const Range& newestFirst, size_t position, size_t first, size_t end, RoomPage& page) {
  // One look at each room, newest first. Joinable rooms are placed at once; full and over rooms
  // are kept (as many as could still reach the page) until the number of joinable rooms is known.
  std::vector<const RoomEntry*> full, over;
  size_t joinable = position;
  for (auto it = newestFirst.begin(); it != newestFirst.end() && joinable < end; ++it) {
    const RoomEntry* entry = *it;
    if (entry == nullptr) continue;
    switch (groupOf(*entry)) {
      case 0:
        if (joinable >= first) page.Rows.push_back(entry->room);
        ++joinable;
        break;
      case 1:
        if (full.size() < end) full.push_back(entry);
        break;
      default:
        if (over.size() < end) over.push_back(entry);
        break;
    }
  }
  // Positions past end are never needed, so a group cut short at end rooms places correctly.
  position = joinable;
  for (const std::vector<const RoomEntry*>* group : {&full, &over}) {
    for (const RoomEntry* entry : *group) {
      if (position >= end) return position;
      if (position >= first) page.Rows.push_back(entry->room);
      ++position;
    }
  }
  return position;
}

namespace {

// The entries of a creation-ordered map newest first, the ones skip says to leave out as null.
template <typename Map, typename Skip>
struct NewestFirstView {
  const Map& map;
  Skip skip;
  struct Iterator {
    typename Map::const_reverse_iterator at;
    const Skip* skip;
    auto operator*() const { return (*skip)(*at->second) ? nullptr : at->second; }
    Iterator& operator++() {
      ++at;
      return *this;
    }
    bool operator!=(const Iterator& other) const { return at != other.at; }
  };
  Iterator begin() const { return {map.rbegin(), &skip}; }
  Iterator end() const { return {map.rend(), &skip}; }
};

}  // namespace

RoomPage Lobby::ListRoomsPage(size_t first, size_t count) const {
  util::ReaderLock lock(mu_);
  RoomPage page;
  const size_t total = rooms_.size();
  page.Total = total;
  if (count == 0 || first >= total) return page;
  const size_t end = count > total - first ? total : first + count;
  page.Rows.reserve(end - first);
  auto none = [](const RoomEntry&) { return false; };
  auto held = [](const RoomEntry& e) { return e.memberHolds > 0; };
  const size_t position = pagePart(NewestFirstView<RoomMap, decltype(none)>{connected_, none}, 0, first, end, page);
  if (position >= end) return page;
  // The part of the rooms nobody is in, after the held ones.
  const size_t heldRooms = connected_.size();
  pagePart(NewestFirstView<RoomMap, decltype(held)>{order_, held}, heldRooms, first, end, page);
  return page;
}

std::vector<LobbyRoom> Lobby::ListGames() const {
  util::ReaderLock lock(mu_);
  std::vector<const RoomEntry*> going;
  for (const RoomEntry* entry : withGame_) {
    if (groupOf(*entry) != 2) going.push_back(entry);
  }
  std::sort(going.begin(), going.end(), [](const RoomEntry* a, const RoomEntry* b) { return a->seq > b->seq; });
  std::vector<LobbyRoom> out;
  out.reserve(going.size());
  for (const RoomEntry* entry : going) out.push_back(entry->room);
  return out;
}

std::vector<LobbyRoom> Lobby::ListLiveGames() const {
  util::ReaderLock lock(mu_);
  std::vector<LobbyRoom> out;
  for (auto it = connected_.rbegin(); it != connected_.rend(); ++it) {
    const RoomEntry& entry = *it->second;
    if (entry.room.Session && groupOf(entry) != 2) out.push_back(entry.room);
  }
  return out;
}

SessionOptions Lobby::sessionOptions(const RoomEntry& entry) const {
  return SessionOptions{
      .turnTimeout = turnTimeout_,
      .roomCode = entry.room.Code,
      .scheduler = scheduler_,
      .overFlag = entry.over,
  };
}

void Lobby::letGoFinished(std::vector<std::shared_ptr<GameSession>>& released) {
  // A few rooms a call: withGame_ holds the games still held, so it is visited again and again
  // while rooms are made and joined, at a cost that does not grow with the rooms ever made.
  constexpr size_t perCall = 4;
  for (size_t looked = 0; looked < perCall && !withGame_.empty(); ++looked) {
    if (sweepAt_ >= withGame_.size()) sweepAt_ = 0;
    RoomEntry& entry = *withGame_[sweepAt_];
    // A game that ended while nobody held its room is among the finished ones from now on.
    if (entry.idle && !entry.idleOver && groupOf(entry) == 2) setIdle(entry, true);
    // Under the write lock a session can be copied only from another holder: a count of one
    // means no screen, spectator or turn holds the game, and none can pick it up meanwhile.
    if (groupOf(entry) != 2 || entry.room.Session.use_count() != 1) {
      ++sweepAt_;
      continue;
    }
    entry.finished = std::make_unique<GameState>(entry.room.Session->GetState());
    released.push_back(std::move(entry.room.Session));
    dropFromWithGame(entry);
  }
}

std::shared_ptr<GameSession> Lobby::EnsureSession(std::string_view code) {
  std::vector<std::shared_ptr<GameSession>> released;  // destroyed after the lock
  util::WriterLock lock(mu_);
  letGoFinished(released);
  auto it = rooms_.find(std::string(code));
  if (it == rooms_.end()) return nullptr;
  RoomEntry& entry = it->second;
  if (!entry.room.Session) {
    if (entry.finished) {
      entry.room.Session = std::make_shared<GameSession>(sessionOptions(entry), std::move(*entry.finished));
      entry.finished.reset();
    } else {
      entry.room.Session = NewGameSession(sessionOptions(entry));
    }
    entry.withGameAt = withGame_.size();
    withGame_.push_back(&entry);
  }
  touch(entry);
  return entry.room.Session;
}

std::unique_ptr<Lobby> NewLobby(std::chrono::milliseconds turnTimeout) {
  return std::make_unique<Lobby>(turnTimeout, nullptr, LimitsFromEnvironment());
}

}  // namespace umbervault::game
