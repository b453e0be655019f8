#include "tui/keys.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace umbervault::tui {
namespace {

constexpr char kEsc = '\x1b';
constexpr size_t kMaxSkip = 4096;  // an endless string sequence stops being skipped after this

struct SpecialName {
  KeyCode code;
  std::string_view text;
};

constexpr std::array kSpecialNames{
    SpecialName{KeyCode::KeyEnter, "enter"},     SpecialName{KeyCode::KeyEsc, "esc"},
    SpecialName{KeyCode::KeyTab, "tab"},         SpecialName{KeyCode::KeyBackspace, "backspace"},
    SpecialName{KeyCode::KeyUp, "up"},           SpecialName{KeyCode::KeyDown, "down"},
    SpecialName{KeyCode::KeyRight, "right"},     SpecialName{KeyCode::KeyLeft, "left"},
    SpecialName{KeyCode::KeyShiftTab, "shift+tab"}, SpecialName{KeyCode::KeyHome, "home"},
    SpecialName{KeyCode::KeyEnd, "end"},         SpecialName{KeyCode::KeyPgUp, "pgup"},
    SpecialName{KeyCode::KeyPgDown, "pgdown"},   SpecialName{KeyCode::KeyDelete, "delete"},
    SpecialName{KeyCode::KeyInsert, "insert"},
};

// Names of the control bytes 0..31 that have no key of their own.
std::string ControlName(int64_t byte) {
  if (byte == 0) return "ctrl+@";
  if (byte >= 1 && byte <= 26) return std::string("ctrl+") + static_cast<char>('a' + byte - 1);
  switch (byte) {
    case 28: return "ctrl+\\";
    case 29: return "ctrl+]";
    case 30: return "ctrl+^";
    case 31: return "ctrl+_";
    default: return "";
  }
}

// Modifier parameter of xterm sequences ("1;5A": 5 = 1 + ctrl) as a name prefix.
std::string ModifierPrefix(int64_t mod) {
  if (mod < 2 || mod > 16) return "";
  const int64_t bits = mod - 1;
  std::string prefix;
  if (bits & 4) prefix += "ctrl+";
  if (bits & 2) prefix += "alt+";
  if (bits & 1) prefix += "shift+";
  return prefix;
}

KeyMsg WithModifier(KeyCode code, int64_t mod) {
  KeyMsg key = SpecialKey(code);
  key.Text = ModifierPrefix(mod) + key.Text;
  return key;
}

// Splits CSI parameters "a" or "a;b" into two small numbers (-1 and 1 when absent); false
// when they are anything else.
bool ParseParams(std::string_view params, int64_t& first, int64_t& second) {
  first = -1;
  second = 1;
  auto number = [](std::string_view text, int64_t& value) {
    if (text.empty()) return true;
    if (text.size() > 4) return false;
    value = 0;
    for (char c : text) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    return true;
  };
  const size_t semi = params.find(';');
  if (semi == std::string_view::npos) return number(params, first);
  const std::string_view rest = params.substr(semi + 1);
  if (rest.find(';') != std::string_view::npos) return false;
  return number(params.substr(0, semi), first) && number(rest, second);
}

KeyCode FunctionKey(int64_t n) {  // n = 1..12
  return static_cast<KeyCode>(static_cast<int64_t>(KeyCode::KeyF1) - (n - 1));
}

KeyCode LetterKey(char final_byte, bool& known) {
  known = true;
  switch (final_byte) {
    case 'A': return KeyCode::KeyUp;
    case 'B': return KeyCode::KeyDown;
    case 'C': return KeyCode::KeyRight;
    case 'D': return KeyCode::KeyLeft;
    case 'H': return KeyCode::KeyHome;
    case 'F': return KeyCode::KeyEnd;
    case 'Z': return KeyCode::KeyShiftTab;
    case 'P': return FunctionKey(1);
    case 'Q': return FunctionKey(2);
    case 'R': return FunctionKey(3);
    case 'S': return FunctionKey(4);
    default: known = false; return KeyCode::KeyNull;
  }
}

// "ESC [ number ~" keys.
bool TildeKey(int64_t number, KeyCode& code) {
  switch (number) {
    case 1: case 7: code = KeyCode::KeyHome; return true;
    case 2: code = KeyCode::KeyInsert; return true;
    case 3: code = KeyCode::KeyDelete; return true;
    case 4: case 8: code = KeyCode::KeyEnd; return true;
    case 5: code = KeyCode::KeyPgUp; return true;
    case 6: code = KeyCode::KeyPgDown; return true;
    case 11: case 12: case 13: case 14: case 15: code = FunctionKey(number - 10); return true;
    case 17: case 18: case 19: case 20: case 21: code = FunctionKey(number - 11); return true;
    case 23: case 24: code = FunctionKey(number - 12); return true;
    default: return false;
  }
}

// The key of a complete CSI sequence, if it is one we know.
bool CsiKey(std::string_view params, char final_byte, KeyMsg& key) {
  int64_t first = -1;
  int64_t mod = 1;
  if (!ParseParams(params, first, mod)) return false;
  if (final_byte == '~') {
    KeyCode code;
    if (!TildeKey(first, code)) return false;
    key = WithModifier(code, mod);
    return true;
  }
  bool known = false;
  const KeyCode code = LetterKey(final_byte, known);
  if (!known || (first != -1 && first != 1)) return false;
  key = WithModifier(code, mod);
  return true;
}

}  // namespace

KeyMsg RuneKey(std::string_view character) {
  return KeyMsg{static_cast<int64_t>(KeyCode::KeyRunes), std::string(character), std::string(character)};
}

KeyMsg SpecialKey(KeyCode code) {
  const auto value = static_cast<int64_t>(code);
  for (const auto& entry : kSpecialNames) {
    if (entry.code == code) return KeyMsg{value, std::string(entry.text), ""};
  }
  const int64_t f1 = static_cast<int64_t>(KeyCode::KeyF1);
  if (value <= f1 && value > f1 - 12) {
    std::string name = "f";  // appended, not "f" + string: GCC 12 warns (-Wrestrict) at -O3
    name += std::to_string(f1 - value + 1);
    return KeyMsg{value, std::move(name), ""};
  }
  if (value >= 0 && value < 32) return KeyMsg{value, ControlName(value), ""};
  return KeyMsg{value, "", ""};
}

void KeyDecoder::Feed(std::string_view bytes, std::vector<KeyMsg>& out, size_t keep) {
  const size_t first = out.size();
  for (const char& c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7f && skip_ == Skip::SkipNone && pending_.empty()) {
      // A printable character between keys (most of a paste): its key, without the buffer.
      after_cr_ = false;
      if (out.size() - first < keep) out.push_back(RuneKey(std::string_view(&c, 1)));
      continue;
    }
    if (skip_ != Skip::SkipNone) {
      ++skipped_;
      if (skip_ == Skip::SkipCsi) {
        if (u >= 0x40 && u <= 0x7e) {  // the final byte ends it
          skip_ = Skip::SkipNone;
          continue;
        }
        if (u >= 0x20 && u <= 0x3f && skipped_ < kMaxSkip) continue;
        skip_ = Skip::SkipNone;  // broken or endless: decode this byte afresh
      } else if (skip_ == Skip::SkipString) {
        if (c == '\x07') { skip_ = Skip::SkipNone; continue; }
        if (c == kEsc) { skip_ = Skip::SkipStringEsc; continue; }
        if (skipped_ < kMaxSkip) continue;
        skip_ = Skip::SkipNone;  // endless: decode this byte afresh
      } else {  // SkipStringEsc: ESC \ ends the string; any other ESC starts a new sequence
        skip_ = Skip::SkipNone;
        if (c == '\\') continue;
        pending_.push_back(kEsc);
      }
    }
    pending_.push_back(c);
    Drain(false, out);
  }
  Drain(true, out);
  if (out.size() - first > keep) out.resize(first + keep);
}

void KeyDecoder::Flush(std::vector<KeyMsg>& out) {
  if (!HoldsEscape()) return;
  after_cr_ = false;
  out.push_back(SpecialKey(KeyCode::KeyEsc));
  pending_.erase(0, 1);
  Drain(true, out);
}

void KeyDecoder::Drain(bool end_of_read, std::vector<KeyMsg>& out) {
  while (!pending_.empty()) {
    const size_t used = DecodeOne(end_of_read, out);
    if (used == 0) break;
    pending_.erase(0, used);
  }
}

size_t KeyDecoder::DecodeOne(bool end_of_read, std::vector<KeyMsg>& out) {
  const auto c = static_cast<unsigned char>(pending_[0]);
  if (c == '\n' && after_cr_) {
    after_cr_ = false;
    return 1;
  }
  if (c == kEsc) return DecodeEscape(end_of_read, out);
  if (c >= 0x80) return DecodeUtf8(end_of_read, out);
  after_cr_ = (c == '\r');
  if (c == '\r' || c == '\n') {
    out.push_back(SpecialKey(KeyCode::KeyEnter));
  } else if (c == 0x08 || c == 0x7f) {
    out.push_back(SpecialKey(KeyCode::KeyBackspace));
  } else if (c < 0x20) {
    out.push_back(SpecialKey(static_cast<KeyCode>(c)));
  } else {
    out.push_back(RuneKey(pending_.substr(0, 1)));
  }
  return 1;
}

size_t KeyDecoder::DecodeEscape(bool /*end_of_read*/, std::vector<KeyMsg>& out) {
  const size_t n = pending_.size();
  if (n == 1) return 0;  // the rest may come with the next read; Flush decides if it does not
  const char second = pending_[1];
  if (second == '[') {
    // Linux console function keys: ESC [ [ A..E.
    if (n >= 3 && pending_[2] == '[') {
      if (n == 3) return 0;
      const char f = pending_[3];
      after_cr_ = false;
      if (f >= 'A' && f <= 'E') out.push_back(SpecialKey(FunctionKey(f - 'A' + 1)));
      return 4;
    }
    for (size_t i = 2; i < n; ++i) {
      const auto u = static_cast<unsigned char>(pending_[i]);
      if (u >= 0x20 && u <= 0x3f) continue;  // parameter and intermediate bytes
      if (u >= 0x40 && u <= 0x7e) {
        const std::string_view params = std::string_view(pending_).substr(2, i - 2);
        int64_t row = -1;
        int64_t column = 1;
        if (expect_reports_ && u == 'R' && ParseParams(params, row, column) && row >= 1) {
          reports_.push_back(CursorReport{row, column});
          return i + 1;
        }
        KeyMsg key;
        if (CsiKey(params, static_cast<char>(u), key)) {
          after_cr_ = false;
          out.push_back(std::move(key));
        }
        return i + 1;
      }
      return i;  // broken sequence: drop it and decode this byte afresh
    }
    if (n >= MaxPending) {  // too long to be a key: skip the rest of it
      skip_ = Skip::SkipCsi;
      skipped_ = n;
      return n;
    }
    return 0;
  }
  if (second == 'O') {
    if (n == 2) return 0;
    const char f = pending_[2];
    KeyMsg key;
    bool known = false;
    const KeyCode code = LetterKey(f, known);
    if (known && f != 'Z') {
      key = SpecialKey(code);
    } else if (f == 'M') {
      key = SpecialKey(KeyCode::KeyEnter);
    } else {
      const auto u = static_cast<unsigned char>(f);
      return (u >= 0x20 && u <= 0x7e) ? 3 : 2;  // unknown: skipped; broken: decode f afresh
    }
    after_cr_ = false;
    out.push_back(std::move(key));
    return 3;
  }
  if (second == ']' || second == 'P' || second == 'X' || second == '^' || second == '_') {
    skip_ = Skip::SkipString;  // OSC, DCS, SOS, PM, APC: skipped up to BEL or ESC '\'
    skipped_ = 2;
    return 2;
  }
  // ESC before anything else is Esc pressed on its own; the next byte is its own key.
  after_cr_ = false;
  out.push_back(SpecialKey(KeyCode::KeyEsc));
  return 1;
}

size_t KeyDecoder::DecodeUtf8(bool /*end_of_read*/, std::vector<KeyMsg>& out) {
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(pending_.data());
  const auto lead = static_cast<unsigned char>(pending_[0]);
  // A stray continuation byte or an impossible lead byte (C0, C1, F5..FF) is dropped.
  if (lead < 0xc2 || lead > 0xf4) return 1;
  const size_t len = static_cast<size_t>(utf8proc_utf8class[lead]);
  if (pending_.size() < len) {
    // Cut by the end of the read: wait for the rest while the bytes so far can still begin a
    // character. Only the second byte has a range of its own (overlongs, surrogates, the top
    // of Unicode), and either 0x80 or 0xbf is in every such range: one of the two completions
    // decodes exactly when the prefix can.
    for (const utf8proc_uint8_t fill : {utf8proc_uint8_t{0x80}, utf8proc_uint8_t{0xbf}}) {
      std::array<utf8proc_uint8_t, 4> probe{};
      std::fill(probe.begin(), probe.end(), fill);
      std::copy(bytes, bytes + pending_.size(), probe.begin());
      utf8proc_int32_t cp = 0;
      if (utf8proc_iterate(probe.data(), static_cast<utf8proc_ssize_t>(len), &cp) > 0) return 0;
    }
    return 1;  // drop the lead byte; what follows is decoded afresh
  }
  utf8proc_int32_t cp = 0;
  if (utf8proc_iterate(bytes, static_cast<utf8proc_ssize_t>(len), &cp) != static_cast<utf8proc_ssize_t>(len)) {
    return 1;  // drop the lead byte; what follows is decoded afresh
  }
  after_cr_ = false;
  // C1 control characters (U+0080..U+009F) are not keys.
  if (cp >= 0xa0) out.push_back(RuneKey(pending_.substr(0, len)));
  return len;
}

}  // namespace umbervault::tui
