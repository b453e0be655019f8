// Key messages and the byte-fed key decoder that turns a terminal's input into them.
// The decoder is a pure state machine (no I/O, no clock); one per connection, used from the
// connection's loop thread only. It never holds more than KeyDecoder::MaxPending bytes.
// This header must stay free of <expected> so the fuzz target can build it with clang.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace umbervault::tui {

// Key codes. Control keys carry their byte value (Ctrl+A is 1, Tab 9, Enter 13, Esc 27),
// Backspace is 127, printable characters are KeyRunes, special keys are negative.
enum class KeyCode : int64_t {
  KeyNull = 0,
  KeyCtrlC = 3,
  KeyTab = 9,
  KeyEnter = 13,
  KeyEsc = 27,
  KeyBackspace = 127,
  KeyRunes = -1,
  KeyUp = -2,
  KeyDown = -3,
  KeyRight = -4,
  KeyLeft = -5,
  KeyShiftTab = -6,
  KeyHome = -7,
  KeyEnd = -8,
  KeyPgUp = -9,
  KeyPgDown = -10,
  KeyDelete = -13,
  KeyInsert = -14,
  KeyF1 = -21,  // F1..F12 are -21..-32
};

// One key press. Code is a KeyCode value; Text is its name ("enter", "esc", "tab", "up",
// "down", "ctrl+c", "backspace", ...) or, for a printable key, the character itself; Runes
// holds the character a printable key typed (exactly one UTF-8 character), empty otherwise.
struct KeyMsg {
  int64_t Code = 0;
  std::string Text;
  std::string Runes;

  friend bool operator==(const KeyMsg&, const KeyMsg&) = default;
};

// A key message for a printable character (one UTF-8 character).
KeyMsg RuneKey(std::string_view character);
// A key message for a special or control key, with its usual name.
KeyMsg SpecialKey(KeyCode code);

// A terminal's answer to a cursor position request (CSI 6n): "CSI row ; column R", from 1.
struct CursorReport {
  int64_t Row = 0;
  int64_t Column = 0;

  friend bool operator==(const CursorReport&, const CursorReport&) = default;
};

// Decodes terminal input: ASCII and UTF-8 characters, control bytes, CSI and SS3 sequences.
// "\r", "\n" and "\r\n" are one Enter; 0x08 and 0x7f are Backspace; a sequence or character
// cut at the end of a read waits for the next read, and so does a lone ESC: it is the Esc key
// only once Flush says the rest is not coming (its owner calls Flush a few tens of
// milliseconds after such a read; the decoder itself knows no time); unknown escape sequences
// are skipped whole; invalid UTF-8 is dropped.
class KeyDecoder {
 public:
  static constexpr size_t MaxPending = 32;

  // Decodes one read, appending the completed keys to out, at most keep of them: the later ones
  // are decoded (the decoder's state is as if they were kept) but dropped.
  void Feed(std::string_view bytes, std::vector<KeyMsg>& out, size_t keep = SIZE_MAX);
  // The rest of a held escape sequence did not come in time: its ESC is the Esc key and the
  // bytes after it are keys of their own. Nothing happens unless HoldsEscape().
  void Flush(std::vector<KeyMsg>& out);
  // Bytes held back, waiting for the rest of a sequence or character.
  size_t Pending() const { return pending_.size(); }
  // What is held back starts with ESC (a sequence, or Esc pressed on its own).
  bool HoldsEscape() const { return !pending_.empty() && pending_[0] == '\x1b'; }

  // While on, cursor position reports are taken out of the input (TakeReports) instead of
  // being decoded: "CSI 1 ; 2 R" is then a report, not Shift+F3.
  void ExpectReports(bool on) { expect_reports_ = on; }
  // The reports received since the last call, oldest first.
  std::vector<CursorReport> TakeReports() { return std::exchange(reports_, {}); }

 private:
  enum class Skip : int64_t { SkipNone, SkipCsi, SkipString, SkipStringEsc };

  // Decodes from pending_ as far as possible; leaves an incomplete tail.
  void Drain(bool end_of_read, std::vector<KeyMsg>& out);
  // Length consumed from pending_ at its start (0: incomplete, needs more bytes).
  size_t DecodeOne(bool end_of_read, std::vector<KeyMsg>& out);
  size_t DecodeEscape(bool end_of_read, std::vector<KeyMsg>& out);
  size_t DecodeUtf8(bool end_of_read, std::vector<KeyMsg>& out);

  std::string pending_;
  Skip skip_ = Skip::SkipNone;
  size_t skipped_ = 0;
  bool after_cr_ = false;  // the last key was an Enter from "\r": a following "\n" belongs to it
  bool expect_reports_ = false;
  std::vector<CursorReport> reports_;
};

}  // namespace umbervault::tui
