#include "ui/store_requests.h"

#include <utility>

#include "store/store_thread.h"
#include "ui/model.h"

namespace umbervault::ui {

namespace {

// Posts the run (if any) and the rankings read after it, answered into a new pending slot.
void postRankings(Model& m, std::optional<store::RunRecord> run) {
  auto slot = std::make_shared<RankingsSlot>();
  m.rankingsPending = slot;
  const auto answer = [slot, self = m.self](std::vector<store::RunRecord> rankings) {
    {
      util::MutexLock lock(slot->mu);
      slot->answered = true;
      slot->rankings = std::move(rankings);
    }
    (void)self.Send(tui::MakeMsg(StoreAnswerMsg{}));
  };
  if (run) {
    m.store->Async().PostSaveRun(std::move(*run), resultRankings, [answer](store::RunSaved saved) {
      answer(saved.top ? std::move(*saved.top) : std::vector<store::RunRecord>{});
    });
  } else {
    m.store->Async().PostTopRuns(resultRankings, [answer](util::Result<std::vector<store::RunRecord>> top) {
      answer(top ? std::move(*top) : std::vector<store::RunRecord>{});
    });
  }
}

}  // namespace

void requestResultRankings(Model& m, std::optional<store::RunRecord> run) {
  m.rankings.clear();
  m.rankingsPending.reset();
  m.resultWaiting = ResultWait::resultWaitNone;
  if (m.store == nullptr) return;
  m.resultWaiting = run ? ResultWait::resultWaitSaving : ResultWait::resultWaitReading;
  postRankings(m, std::move(run));
}

void refreshResultRankings(Model& m) {
  if (m.store == nullptr || m.rankingsPending != nullptr) return;
  postRankings(m, std::nullopt);
}

void takeStoreAnswers(Model& m) {
  if (m.rankingsPending == nullptr) return;
  RankingsSlot& slot = *m.rankingsPending;
  {
    util::MutexLock lock(slot.mu);
    if (!slot.answered) return;
    m.rankings = std::move(slot.rankings);
  }
  m.rankingsPending.reset();
  m.resultWaiting = ResultWait::resultWaitNone;
}

void postProfile(Model& m, const std::string& fingerprint, std::string name) {
  if (m.store != nullptr) m.store->Async().PostSaveProfile(fingerprint, std::move(name));
}

}  // namespace umbervault::ui
