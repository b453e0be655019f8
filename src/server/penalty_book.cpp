#include "server/penalty_book.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>

#include <fmt/format.h>

namespace umbervault::server {
namespace {

// The address's bytes (4 or 16), or none when it is not a numeric address.
std::optional<std::pair<std::array<uint8_t, 16>, bool>> parseAddress(const std::string& text) {
  std::array<uint8_t, 16> bytes{};
  if (::inet_pton(AF_INET, text.c_str(), bytes.data()) == 1) return std::pair{bytes, false};
  if (::inet_pton(AF_INET6, text.c_str(), bytes.data()) == 1) return std::pair{bytes, true};
  return std::nullopt;
}

util::Result<AddressRange> parseRange(std::string_view item) {
  const auto bad = [&] { return util::Fail(fmt::format("{} is not an address or address prefix", item)); };
  const size_t slash = item.find('/');
  auto address = parseAddress(std::string(item.substr(0, slash)));
  if (!address) return bad();
  AddressRange r;
  r.bytes = address->first;
  r.v6 = address->second;
  r.prefix = r.v6 ? 128 : 32;
  if (slash != std::string_view::npos) {
    const std::string_view bits = item.substr(slash + 1);
    if (bits.empty() || bits.size() > 3 || !std::all_of(bits.begin(), bits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return bad();
    }
    const int n = std::atoi(std::string(bits).c_str());
    if (n > r.prefix) return bad();
    r.prefix = n;
  }
  return r;
}

}  // namespace

std::string_view String(Failure f) {
  switch (f) {
    case Failure::FailureClosedBeforeLogin:
      return "closed before login";
    case Failure::FailureTimedOutBeforeLogin:
      return "timed out before login";
    case Failure::FailureRefused:
      return "refused";
  }
  return "failed";
}

bool AddressRange::Contains(std::string_view address) const {
  const auto parsed = parseAddress(std::string(address));
  if (!parsed || parsed->second != v6) return false;
  const auto& other = parsed->first;
  const int whole = prefix / 8;
  if (!std::equal(bytes.begin(), bytes.begin() + whole, other.begin())) return false;
  const int rest = prefix % 8;
  if (rest == 0) return true;
  const auto mask = static_cast<uint8_t>(0xFF << (8 - rest));
  return (bytes[static_cast<size_t>(whole)] & mask) == (other[static_cast<size_t>(whole)] & mask);
}

util::Result<std::vector<AddressRange>> ParseAddressList(std::string_view text) {
  std::vector<AddressRange> out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = std::min(text.find_first_of(", \t\n", at), text.size());
    if (end > at) {
      auto range = parseRange(text.substr(at, end - at));
      if (!range) return std::unexpected(range.error());
      out.push_back(*range);
    }
    at = end + 1;
  }
  return out;
}

util::Result<std::vector<AddressRange>> PenaltyExemptFromEnvironment() {
  const char* value = std::getenv(penaltyExemptVariable);
  if (value == nullptr) return std::vector<AddressRange>{};
  auto list = ParseAddressList(value);
  if (!list) return util::Fail(fmt::format("{}: {}", penaltyExemptVariable, list.error().message));
  return list;
}

PenaltyBook::PenaltyBook(PenaltyRules rules, std::vector<AddressRange> exempt)
    : rules_(rules), exempt_(std::move(exempt)) {}

bool PenaltyBook::Exempt(std::string_view address) const {
  return std::any_of(exempt_.begin(), exempt_.end(), [&](const AddressRange& r) { return r.Contains(address); });
}

PenaltyBook::Clock::duration PenaltyBook::lengthOf(int64_t penalties) const {
  Clock::duration length = rules_.first;
  for (int64_t i = 0; i < penalties && length < Clock::duration(rules_.longest); ++i) length *= 2;
  return std::min<Clock::duration>(length, rules_.longest);
}

// Nothing left to remember: no penalty running or to be doubled, no failures in memory.
bool PenaltyBook::forgotten(const Entry& e, Clock::time_point now) const {
  const bool penaltyDone = e.penalties == 0 || now >= e.until + rules_.forgiveAfter;
  const bool failuresDone = e.failures == 0 || now - e.lastFailure > rules_.failureMemory;
  return penaltyDone && failuresDone;
}

void PenaltyBook::sweep(Clock::time_point now) {
  std::erase_if(entries_, [&](const auto& item) { return forgotten(item.second, now); });
}

std::optional<PenaltyBook::Clock::duration> PenaltyBook::Refused(const std::string& address, Clock::time_point now) {
  const auto it = entries_.find(address);
  if (it == entries_.end() || now >= it->second.until) return std::nullopt;
  return it->second.until - now;
}

std::optional<std::string> PenaltyBook::Fail(const std::string& address, Failure failure, Clock::time_point now) {
  if (Exempt(address)) return std::nullopt;
  auto it = entries_.find(address);
  if (it == entries_.end()) {
    if (entries_.size() >= rules_.maxAddresses) sweep(now);
    if (entries_.size() >= rules_.maxAddresses) return std::nullopt;
    it = entries_.emplace(address, Entry{}).first;
  }
  Entry& e = it->second;
  // Connections admitted before the penalty began and failing during it add nothing.
  if (now < e.until) return std::nullopt;
  if (e.penalties > 0 && now >= e.until + rules_.forgiveAfter) e.penalties = 0;
  if (e.failures > 0 && now - e.lastFailure > rules_.failureMemory) e.failures = 0;
  ++e.failures;
  e.lastFailure = now;
  if (e.failures < rules_.failures) return std::nullopt;
  const Clock::duration length = lengthOf(e.penalties);
  ++e.penalties;
  e.failures = 0;
  e.until = now + length;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(length).count();
  return fmt::format("connections from {} refused for {}s: {} failures in a row (the last: {})", address, seconds,
                     rules_.failures, String(failure));
}

void PenaltyBook::LoggedIn(const std::string& address) {
  if (auto it = entries_.find(address); it != entries_.end()) it->second.failures = 0;
}

}  // namespace umbervault::server
