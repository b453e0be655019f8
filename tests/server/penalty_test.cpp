// Penalties per source address on an injected clock: which behaviours earn a refusal, when it
// ends, how it grows, what is forgiven, who is exempt; and the exempt list's syntax.
#include "server/penalty_book.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/admission.h"

namespace umbervault::server {
namespace {

using namespace std::chrono_literals;
using Clock = Admission::Clock;

constexpr const char* attacker = "203.0.113.9";

enum class Act { Close, TimeOut, RefusedForPlaces, Login };

struct Event {
  int64_t second;
  Act act;
  std::string address = attacker;
};

// A penalty seen from outside: refused from one second until another.
struct Window {
  int64_t from, until;
  bool operator==(const Window&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Window& w) { return os << "[" << w.from << "s, " << w.until << "s)"; }

struct Played {
  std::vector<Window> windows;  // of attacker
  std::vector<std::string> lines;
};

// Plays events (in time order) against an Admission whose clock moves second by second, and
// records when attacker was refused: every second it asks, and a penalised address must be
// refused at accept, quietly, with the time it has left.
Played play(std::vector<Event> events, int64_t span, std::vector<AddressRange> exempt = {}) {
  std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.second < b.second; });
  Clock::time_point now = Clock::time_point{} + 1000h;
  const Clock::time_point start = now;
  Limits limits;
  limits.perSource = 1;
  limits.sessions = 10;
  Admission admission(limits, PenaltyBook(PenaltyRules{}, std::move(exempt)), [&] { return now; });
  Played run;
  size_t next = 0;
  std::optional<int64_t> from;
  for (int64_t s = 0; s <= span; ++s) {
    now = start + std::chrono::seconds(s);
    for (; next < events.size() && events[next].second == s; ++next) {
      const Event& e = events[next];
      switch (e.act) {
        case Act::Close:
        case Act::TimeOut:
          // A connection admitted earlier fails now (its admission is not what is tested here).
          if (auto line = admission.FailedBeforeLogin(
                  e.address, e.act == Act::Close ? Failure::FailureClosedBeforeLogin : Failure::FailureTimedOutBeforeLogin)) {
            run.lines.push_back(*line);
          }
          break;
        case Act::RefusedForPlaces: {
          EXPECT_FALSE(admission.Admit(e.address)) << "the place held at " << s << "s";
          AdmissionTicket held(admission, e.address);
          auto refused = admission.Admit(e.address);
          EXPECT_TRUE(refused && !refused->quiet) << "refused for its address's places at " << s << "s";
          if (refused && refused->penalty) run.lines.push_back(*refused->penalty);
          break;
        }
        case Act::Login: {
          EXPECT_FALSE(admission.Admit(e.address)) << "a player logs in at " << s << "s";
          AdmissionTicket ticket(admission, e.address);
          ticket.LoggedIn();
          break;
        }
      }
    }
    const auto left = admission.Penalised(attacker);
    if (left) {
      const auto refused = admission.Admit(attacker);
      EXPECT_TRUE(refused && refused->quiet && !refused->penalty) << "at " << s << "s";
      if (refused) {
        const auto seconds = std::chrono::ceil<std::chrono::seconds>(*left).count();
        EXPECT_EQ(refused->reason, "address penalised (" + std::to_string(seconds) + "s left)");
      }
      if (!from) from = s;
    } else if (from) {
      run.windows.push_back({*from, s});
      from.reset();
    }
  }
  if (from) run.windows.push_back({*from, -1});
  return run;
}

std::vector<Event> failures(int64_t at, int64_t count, Act act = Act::Close, int64_t apart = 1) {
  std::vector<Event> out;
  for (int64_t i = 0; i < count; ++i) out.push_back({at + i * apart, act});
  return out;
}

std::vector<Event> join(std::initializer_list<std::vector<Event>> parts) {
  std::vector<Event> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(Penalties, BehavioursEarnRefusalsThatEndOnTime) {
  struct Case {
    std::string name;
    std::vector<Event> events;
    int64_t seconds;
    std::vector<Window> want;
  };
  // Rounds of three failures, each round starting when the previous penalty ended.
  std::vector<Event> rounds;
  std::vector<Window> doubled;
  for (int64_t at = 0, length = 30, i = 0; i < 7; ++i) {
    const auto round = failures(at, 3);
    rounds.insert(rounds.end(), round.begin(), round.end());
    doubled.push_back({at + 2, at + 2 + length});
    at += 2 + length;
    length = std::min<int64_t>(length * 2, 600);
  }
  const Case cases[] = {
      {"one failure", failures(0, 1), 100, {}},
      {"two failures", failures(0, 2), 100, {}},
      {"three clients that left before login", failures(0, 3), 100, {{2, 32}}},
      {"three time-outs before login", failures(5, 3, Act::TimeOut, 20), 100, {{45, 75}}},
      {"refused three times for its places", failures(0, 3, Act::RefusedForPlaces), 100, {{2, 32}}},
      {"mixed failures count together",
       {{0, Act::Close}, {1, Act::RefusedForPlaces}, {2, Act::TimeOut}}, 100, {{2, 32}}},
      {"a login between forgives", join({failures(0, 2), {{3, Act::Login}}, failures(4, 2)}), 100, {}},
      {"failures a minute apart are not a row", failures(0, 5, Act::Close, 61), 400, {}},
      {"failures within a minute of each other are", failures(0, 3, Act::Close, 59), 400, {{118, 148}}},
      {"each penalty doubles, up to ten minutes", rounds, 2500, doubled},
      {"failures during a penalty add nothing",
       join({failures(0, 3), failures(10, 10), failures(40, 2)}), 200, {{2, 32}}},
      {"three fresh failures after a penalty give the next, twice as long",
       join({failures(0, 3), failures(40, 3)}), 200, {{2, 32}, {42, 102}}},
      {"a login does not forgive the penalties", join({failures(0, 3), {{40, Act::Login}}, failures(41, 3)}), 200,
       {{2, 32}, {43, 103}}},
      {"ten quiet minutes after a penalty start again at the shortest",
       join({failures(0, 3), failures(32 + 600, 3)}), 800, {{2, 32}, {634, 664}}},
      {"less than ten quiet minutes do not", join({failures(0, 3), failures(32 + 590, 3)}), 800, {{2, 32}, {624, 684}}},
      {"other addresses' failures do not count", join({failures(0, 2), {{1, Act::Close, "203.0.113.10"}}}), 100, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Played run = play(c.events, c.seconds);
    EXPECT_EQ(run.windows, c.want);
    EXPECT_EQ(run.lines.size(), c.want.size()) << "one line per penalty";
  }
}

TEST(Penalties, TheLineSaysWhoHowLongAndWhy) {
  const Played run = play(join({failures(0, 2), failures(2, 1, Act::TimeOut), failures(40, 3, Act::RefusedForPlaces)}), 200);
  ASSERT_EQ(run.lines.size(), 2u);
  EXPECT_EQ(run.lines[0], "connections from 203.0.113.9 refused for 30s: 3 failures in a row (the last: timed out before login)");
  EXPECT_EQ(run.lines[1], "connections from 203.0.113.9 refused for 60s: 3 failures in a row (the last: refused)");
}

TEST(Penalties, ExemptAddressesAreNeverPenalised) {
  const auto all = join({failures(0, 20), failures(20, 5, Act::TimeOut), failures(40, 3, Act::RefusedForPlaces)});
  for (const std::string list : {"203.0.113.9", "192.0.2.1, 203.0.113.9", "203.0.113.0/24", "0.0.0.0/0"}) {
    SCOPED_TRACE(list);
    auto exempt = ParseAddressList(list);
    ASSERT_TRUE(exempt);
    const Played run = play(all, 200, *exempt);
    EXPECT_TRUE(run.windows.empty());
    EXPECT_TRUE(run.lines.empty());
  }
  // A neighbour outside the list is penalised as usual.
  const Played run = play(all, 200, *ParseAddressList("203.0.113.8,203.0.113.10/32,2001:db8::/32"));
  EXPECT_EQ(run.windows, (std::vector<Window>{{2, 32}, {42, 102}}));
}

TEST(Penalties, AddressListSyntax) {
  struct Case {
    std::string text;
    std::vector<std::string> inside, outside;
  };
  const Case good[] = {
      {"", {}, {"127.0.0.1"}},
      {"127.0.0.9", {"127.0.0.9"}, {"127.0.0.1", "::1"}},
      {" 10.0.0.1,10.0.0.2 \t10.0.0.3 ", {"10.0.0.1", "10.0.0.2", "10.0.0.3"}, {"10.0.0.4"}},
      {"10.1.0.0/16", {"10.1.0.0", "10.1.255.255"}, {"10.2.0.0", "10.0.255.255"}},
      {"10.1.2.128/25", {"10.1.2.128", "10.1.2.255"}, {"10.1.2.127"}},
      {"2001:db8::/32", {"2001:db8::1", "2001:db8:ffff::"}, {"2001:db9::", "32.1.13.184"}},
      {"::1", {"::1"}, {"127.0.0.1"}},
  };
  for (const Case& c : good) {
    SCOPED_TRACE(c.text);
    auto list = ParseAddressList(c.text);
    ASSERT_TRUE(list) << list.error().message;
    const PenaltyBook book({}, *list);
    for (const auto& a : c.inside) EXPECT_TRUE(book.Exempt(a)) << a;
    for (const auto& a : c.outside) EXPECT_FALSE(book.Exempt(a)) << a;
  }
  for (const std::string bad : {"10.0.0", "nat.example", "10.0.0.1/33", "10.0.0.1/", "10.0.0.1/x", "::1/129", "10.0.0.0/-1"}) {
    auto list = ParseAddressList("10.0.0.5," + bad);
    ASSERT_FALSE(list) << bad;
    EXPECT_EQ(list.error().message, bad + " is not an address or address prefix");
  }
}

TEST(Penalties, TheExemptListComesFromTheEnvironment) {
  ::unsetenv(penaltyExemptVariable);
  auto none = PenaltyExemptFromEnvironment();
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  ::setenv(penaltyExemptVariable, "198.51.100.0/24,192.0.2.4", 1);
  auto two = PenaltyExemptFromEnvironment();
  ASSERT_TRUE(two);
  EXPECT_EQ(two->size(), 2u);
  ::setenv(penaltyExemptVariable, "192.0.2.4;192.0.2.5", 1);
  auto bad = PenaltyExemptFromEnvironment();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "UMBERVAULT_PENALTY_EXEMPT: 192.0.2.4;192.0.2.5 is not an address or address prefix");
  ::unsetenv(penaltyExemptVariable);
}

// The book holds a bounded number of addresses: past it, a new address is tracked only once
// an old one has nothing left to remember.
TEST(Penalties, TheBookIsBounded) {
  PenaltyRules rules;
  rules.maxAddresses = 2;
  PenaltyBook book(rules);
  const auto t0 = PenaltyBook::Clock::time_point{} + 1000h;
  for (int i = 0; i < 3; ++i) {
    book.Fail("192.0.2.1", Failure::FailureClosedBeforeLogin, t0);
    book.Fail("192.0.2.2", Failure::FailureClosedBeforeLogin, t0);
  }
  EXPECT_TRUE(book.Refused("192.0.2.1", t0) && book.Refused("192.0.2.2", t0));
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(book.Fail("192.0.2.3", Failure::FailureClosedBeforeLogin, t0 + 1s));
  EXPECT_FALSE(book.Refused("192.0.2.3", t0 + 1s)) << "not tracked while the book is full";
  EXPECT_EQ(book.Tracked(), 2u);
  // Once both penalties are over and forgiven, their room is reused.
  const auto later = t0 + 30s + rules.forgiveAfter + 1s;
  for (int i = 0; i < 3; ++i) book.Fail("192.0.2.3", Failure::FailureClosedBeforeLogin, later);
  EXPECT_TRUE(book.Refused("192.0.2.3", later));
  EXPECT_FALSE(book.Refused("192.0.2.1", later));
  EXPECT_LE(book.Tracked(), 2u);
}

}  // namespace
}  // namespace umbervault::server
