// Fuzzes the key decoder: any bytes, cut into reads anywhere, must decode without a crash,
// keep the held-back buffer bounded and yield only well-formed keys.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "tui/keys.h"

namespace {

using umbervault::tui::KeyCode;
using umbervault::tui::KeyDecoder;
using umbervault::tui::KeyMsg;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

void CheckKey(const KeyMsg& k) {
  Check(!k.Text.empty());
  if (k.Code != static_cast<int64_t>(KeyCode::KeyRunes)) {
    Check(k.Runes.empty());
    return;
  }
  Check(k.Text == k.Runes);
  const auto lead = static_cast<unsigned char>(k.Runes[0]);
  const size_t len = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
  Check(k.Runes.size() == len);
  Check(lead >= 0x20 && lead != 0x7f);
  for (size_t i = 1; i < len; ++i) Check((static_cast<unsigned char>(k.Runes[i]) & 0xc0) == 0x80);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte chooses where the input is cut into reads, whether a held ESC is flushed
  // after each read (its wait ran out) and how many keys a read may keep (the key rate).
  const size_t step = 1 + data[0] % 16;
  const bool flush = (data[0] & 0x10) != 0;
  const size_t keep = (data[0] & 0x20) != 0 ? data[0] >> 6 : SIZE_MAX;
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  KeyDecoder decoder;
  decoder.ExpectReports((data[0] & 0x40) != 0);
  std::vector<KeyMsg> keys;
  while (!bytes.empty()) {
    const size_t n = bytes.size() < step ? bytes.size() : step;
    const size_t before = keys.size();
    decoder.Feed(bytes.substr(0, n), keys, keep);
    Check(keys.size() - before <= keep);
    if (flush) decoder.Flush(keys);
    bytes.remove_prefix(n);
    Check(decoder.Pending() <= KeyDecoder::MaxPending);
  }
  decoder.Flush(keys);
  Check(!decoder.HoldsEscape());
  for (const auto& k : keys) CheckKey(k);
  for (const auto& r : decoder.TakeReports()) Check(r.Row >= 1 && r.Column >= 0);
  return 0;
}
