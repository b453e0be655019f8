// The screens' store requests, posted to the store's own thread so that the connection's loop
// never waits on the disk, and their answers: the store thread fills the request's slot and
// wakes the program with a StoreAnswerMsg; the model takes the answer on its loop thread at its
// next message (so an answer whose wake-up was refused by a full queue still arrives).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/db.h"
#include "util/mutex.h"
#include "util/thread_annotations.h"

namespace umbervault::ui {

struct Model;

// Wakes the model: an answer of the store is waiting to be taken.
struct StoreAnswerMsg {};

// How many runs the result screen lists.
inline constexpr int64_t resultRankings = 10;

// The result screen's rankings in flight: written once by the store thread, read by the loop.
struct RankingsSlot {
  util::Mutex mu;
  bool answered GUARDED_BY(mu) = false;
  std::vector<store::RunRecord> rankings GUARDED_BY(mu);  // empty when the store failed
};

// What the result screen waits for, if anything.
enum class ResultWait : int64_t {
  resultWaitNone = 0,     // rankings drawn as answered (or none: no store)
  resultWaitSaving = 1,   // this player's run is being saved, then the rankings read
  resultWaitReading = 2,  // the rankings are being read (the player did not play the run)
};

// At the end of a game: posts the player's run, when there is one, and the read of the
// result screen's rankings that follows its commit. Without a store the rankings are empty at
// once. Replaces any earlier request's answer.
void requestResultRankings(Model& m, std::optional<store::RunRecord> run);

// Posts a fresh read of the result screen's rankings unless one is in flight; the list drawn
// meanwhile stays.
void refreshResultRankings(Model& m);

// Takes the answer of the rankings request, if it has come. Loop thread.
void takeStoreAnswers(Model& m);

// Posts fingerprint -> name to the store; the outcome is not waited for.
void postProfile(Model& m, const std::string& fingerprint, std::string name);

}  // namespace umbervault::ui
