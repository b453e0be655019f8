// Penalties per source address: an address whose connections fail before login again and
// again (closed or failed before logging in, timed out before logging in, refused for holding
// too many places) is refused at once for a while, 30 s at first and twice as long for each
// penalty that follows, up to 10 minutes. A login clears the address's failures; an address
// that stays out of trouble for a while after its penalty starts again at the shortest one.
// Exempt addresses (a NAT many players share) are never penalised. Plain data on an injected
// time: not thread-safe, the owner (Admission) locks it.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "util/error.h"

namespace umbervault::server {

// How an address's connection failed.
enum class Failure : uint8_t {
  FailureClosedBeforeLogin,    // the client left, or the key exchange or a signature failed
  FailureTimedOutBeforeLogin,  // the key exchange or the login took longer than allowed
  FailureRefused,              // refused for holding too many places of its address
};

std::string_view String(Failure f);

struct PenaltyRules {
  // Failures in a row (no login between, none further apart than failureMemory) that earn a
  // penalty.
  int64_t failures = 3;
  std::chrono::seconds failureMemory{60};
  std::chrono::seconds first{30};
  std::chrono::seconds longest{600};
  // After this long without a penalty since the last one ended, the next is the first again.
  std::chrono::seconds forgiveAfter{600};
  // Addresses the book remembers at most; a new one past it is not tracked until room is made.
  size_t maxAddresses = 65536;
};

// An address or a prefix of addresses ("192.0.2.7", "10.1.0.0/16", "2001:db8::/32").
struct AddressRange {
  std::array<uint8_t, 16> bytes{};
  bool v6 = false;
  int prefix = 32;  // leading bits that must match

  bool Contains(std::string_view address) const;
};

// Parses a list of addresses and prefixes separated by commas or blanks ("" is an empty list);
// fails with "%s is not an address or address prefix".
util::Result<std::vector<AddressRange>> ParseAddressList(std::string_view text);

// The variable that lists the exempt addresses.
inline constexpr const char* penaltyExemptVariable = "UMBERVAULT_PENALTY_EXEMPT";

// The exempt list from the process's environment (empty when the variable is unset); fails
// with "UMBERVAULT_PENALTY_EXEMPT: %s".
util::Result<std::vector<AddressRange>> PenaltyExemptFromEnvironment();

class PenaltyBook {
 public:
  using Clock = std::chrono::steady_clock;

  explicit PenaltyBook(PenaltyRules rules = {}, std::vector<AddressRange> exempt = {});

  // How long address is still refused at now; none when it is not penalised.
  std::optional<Clock::duration> Refused(const std::string& address, Clock::time_point now);
  // Records a failure of address; when it starts a penalty, the line to log (once for it).
  std::optional<std::string> Fail(const std::string& address, Failure failure, Clock::time_point now);
  // address logged in: its failures so far are forgiven (not its penalties).
  void LoggedIn(const std::string& address);

  bool Exempt(std::string_view address) const;
  size_t Tracked() const { return entries_.size(); }
  const PenaltyRules& rules() const { return rules_; }

 private:
  struct Entry {
    int64_t failures = 0;             // in a row, since the last login or penalty
    Clock::time_point lastFailure{};  // of the current row
    int64_t penalties = 0;            // given so far; the next lasts first * 2^penalties
    Clock::time_point until{};        // the current or last penalty's end
  };

  Clock::duration lengthOf(int64_t penalties) const;
  bool forgotten(const Entry& e, Clock::time_point now) const;
  void sweep(Clock::time_point now);

  const PenaltyRules rules_;
  const std::vector<AddressRange> exempt_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace umbervault::server
