#include "tui/keys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace umbervault::tui {
namespace {

// The keys of reads fed one after the other, the last one followed by a pause long enough for
// a held ESC to count as Esc (the program's flush).
std::vector<KeyMsg> Decode(const std::vector<std::string>& reads) {
  KeyDecoder decoder;
  std::vector<KeyMsg> keys;
  for (const auto& read : reads) decoder.Feed(read, keys);
  decoder.Flush(keys);
  return keys;
}

std::string Describe(const std::vector<KeyMsg>& keys) {
  std::string out;
  for (const auto& k : keys) out += "[" + std::to_string(k.Code) + " " + k.Text + " '" + k.Runes + "'] ";
  return out;
}

KeyMsg Special(KeyCode code) { return SpecialKey(code); }
// Spells out code and text, so the table pins the numbers themselves; Special would follow a
// change in SpecialKey unnoticed.
KeyMsg Named(int64_t code, std::string text) { return KeyMsg{code, std::move(text), ""}; }

struct Case {
  std::string name;
  // A std::string, not a C string, because the ctrl+@ case is a single NUL byte.
  std::string bytes;
  std::vector<KeyMsg> want;
};

std::vector<Case> Cases() {
  const KeyMsg enter = Special(KeyCode::KeyEnter);
  const KeyMsg esc = Special(KeyCode::KeyEsc);
  const KeyMsg up = Special(KeyCode::KeyUp);
  const KeyMsg down = Special(KeyCode::KeyDown);
  const KeyMsg bs = Special(KeyCode::KeyBackspace);
  // Where input is rejected, the key after it shows that decoding resumes at the right byte. The
  // bad UTF-8 rows cover distinct rules: c0 af is an overlong form of /, ed a0 80 is the surrogate
  // U+D800, and f4 90 80 80 is U+110000, one past the highest code point. In 1;5A the 5 is the
  // modifier for Ctrl.
  return {
      {"printable", "q1 J", {RuneKey("q"), RuneKey("1"), RuneKey(" "), RuneKey("J")}},
      {"enter cr", "\r", {enter}},
      {"enter lf", "\n", {enter}},
      {"enter crlf is one", "\r\n", {enter}},
      {"two enters", "\r\r", {enter, enter}},
      {"lf cr is two", "\n\r", {enter, enter}},
      {"crlf twice", "\r\n\r\n", {enter, enter}},
      {"tab", "\t", {Named(9, "tab")}},
      {"ctrl+c", "\x03", {Named(3, "ctrl+c")}},
      {"ctrl+a", "\x01", {Named(1, "ctrl+a")}},
      {"ctrl+@", std::string(1, '\0'), {Named(0, "ctrl+@")}},
      {"ctrl+_", "\x1f", {Named(31, "ctrl+_")}},
      {"backspace del", "\x7f", {Named(127, "backspace")}},
      {"backspace bs", "\x08", {Named(127, "backspace")}},
      {"lone esc", "\x1b", {Named(27, "esc")}},
      {"esc esc", "\x1b\x1b", {esc, esc}},
      {"esc then key", "\x1bq", {esc, RuneKey("q")}},
      {"csi up", "\x1b[A", {Named(-2, "up")}},
      {"csi down", "\x1b[B", {Named(-3, "down")}},
      {"ss3 up", "\x1bOA", {up}},
      {"ss3 down", "\x1bOB", {down}},
      {"right left", "\x1b[C\x1b[D", {Named(-4, "right"), Named(-5, "left")}},
      {"ctrl+up", "\x1b[1;5A", {Named(-2, "ctrl+up")}},
      {"shift+tab", "\x1b[Z", {Named(-6, "shift+tab")}},
      {"delete", "\x1b[3~", {Named(-13, "delete")}},
      {"pgup pgdown", "\x1b[5~\x1b[6~", {Named(-9, "pgup"), Named(-10, "pgdown")}},
      {"f1 ss3", "\x1bOP", {Named(-21, "f1")}},
      {"f5 tilde", "\x1b[15~", {Named(-25, "f5")}},
      {"keypad enter", "\x1bOM", {enter}},
      {"arrows between letters", "a\x1b[Ab", {RuneKey("a"), up, RuneKey("b")}},
      {"utf8 two bytes", "é", {RuneKey("é")}},
      {"utf8 three bytes", "€", {RuneKey("€")}},
      {"utf8 four bytes", "😀", {RuneKey("😀")}},
      {"utf8 mixed", "aé€b", {RuneKey("a"), RuneKey("é"), RuneKey("€"), RuneKey("b")}},
      {"unknown csi skipped", "\x1b[?1;2cq", {RuneKey("q")}},
      {"unknown tilde skipped", "\x1b[99~x", {RuneKey("x")}},
      {"focus event skipped", "\x1b[Iq\x1b[O", {RuneKey("q")}},
      {"osc reply skipped", "\x1b]11;rgb:0000/0000/0000\x07q", {RuneKey("q")}},
      {"osc with st skipped", "\x1b]0;title\x1b\\q", {RuneKey("q")}},
      {"dcs skipped", "\x1bP1$r0m\x1b\\z", {RuneKey("z")}},
      {"broken csi", "\x1b[1\x03", {Named(3, "ctrl+c")}},
      {"stray continuation dropped", "\x80q", {RuneKey("q")}},
      {"bad lead dropped", "\xff\xfeq", {RuneKey("q")}},
      {"truncated utf8 then ascii", "\xc3q", {RuneKey("q")}},
      {"overlong dropped", "\xc0\xafq", {RuneKey("q")}},
      {"overlong three dropped", "\xe0\x80\xafq", {RuneKey("q")}},
      {"surrogate dropped", "\xed\xa0\x80q", {RuneKey("q")}},
      {"above max dropped", "\xf4\x90\x80\x80q", {RuneKey("q")}},
      {"c1 control dropped", "\xc2\x85q", {RuneKey("q")}},
      {"backspace after text", "ab\x7f", {RuneKey("a"), RuneKey("b"), bs}},
  };
}

TEST(KeyDecoder, DecodesTable) {
  for (const auto& c : Cases()) {
    const auto got = Decode({c.bytes});
    EXPECT_EQ(got, c.want) << c.name << ": got " << Describe(got);
  }
}

TEST(KeyDecoder, PrintableKeysCarryOneCharacter) {
  // 0x7f is left out because DEL decodes as backspace.
  for (int b = 0x20; b < 0x7f; ++b) {
    const auto got = Decode({std::string(1, static_cast<char>(b))});
    ASSERT_EQ(got.size(), 1u) << b;
    EXPECT_EQ(got[0].Code, static_cast<int64_t>(KeyCode::KeyRunes));
    EXPECT_EQ(got[0].Text, std::string(1, static_cast<char>(b)));
    EXPECT_EQ(got[0].Runes, got[0].Text);
  }
}

// Every input of the table, and a few more sequences, cut at every position (and fed byte by
// byte) decodes the same once the next read brings the rest: a lone ESC at the end of a read is
// held, not taken for Esc.
TEST(KeyDecoder, SplitAcrossReadsAtEveryPosition) {
  std::vector<Case> splits = {
      {"csi up", "\x1b[A", {Special(KeyCode::KeyUp)}},
      {"ss3 down", "\x1bOB", {Special(KeyCode::KeyDown)}},
      {"ctrl+up", "\x1b[1;5A", {KeyMsg{-2, "ctrl+up", ""}}},
      {"f5", "\x1b[15~", {KeyMsg{-25, "f5", ""}}},
      {"linux f2", "\x1b[[B", {KeyMsg{-22, "f2", ""}}},
      {"osc", "\x1b]11;rgb:0/0/0\x07q", {RuneKey("q")}},
      {"esc then arrow", "\x1b\x1b[B", {Special(KeyCode::KeyEsc), Special(KeyCode::KeyDown)}},
      {"é", "é", {RuneKey("é")}},
  };
  for (auto& c : Cases()) splits.push_back(std::move(c));
  for (const auto& c : splits) {
    for (size_t cut = 1; cut < c.bytes.size(); ++cut) {
      const auto got = Decode({c.bytes.substr(0, cut), c.bytes.substr(cut)});
      EXPECT_EQ(got, c.want) << c.name << " cut at " << cut << ": got " << Describe(got);
    }
    std::vector<std::string> bytes;
    for (char ch : c.bytes) bytes.emplace_back(1, ch);
    EXPECT_EQ(Decode(bytes), c.want) << c.name << " byte by byte";
  }
}

TEST(KeyDecoder, ALoneEscIsHeldUntilTheRestComesOrItIsFlushed) {
  KeyDecoder decoder;
  std::vector<KeyMsg> keys;
  decoder.Feed("q\x1b", keys);
  EXPECT_EQ(keys, (std::vector<KeyMsg>{RuneKey("q")}));
  EXPECT_TRUE(decoder.HoldsEscape());
  decoder.Feed("[B", keys);  // the rest of an arrow key, in the next read
  EXPECT_EQ(keys, (std::vector<KeyMsg>{RuneKey("q"), Special(KeyCode::KeyDown)}));
  EXPECT_FALSE(decoder.HoldsEscape());

  // Nothing more came: Esc, and what was held after it stands alone.
  const struct {
    std::string read;
    std::vector<KeyMsg> want;
  } flushed[] = {
      {"\x1b", {Special(KeyCode::KeyEsc)}},
      {"\x1b[", {Special(KeyCode::KeyEsc), RuneKey("[")}},
      {"\x1b[1;", {Special(KeyCode::KeyEsc), RuneKey("["), RuneKey("1"), RuneKey(";")}},
      {"\x1bO", {Special(KeyCode::KeyEsc), RuneKey("O")}},
  };
  for (const auto& f : flushed) {
    KeyDecoder d;
    std::vector<KeyMsg> got;
    d.Feed(f.read, got);
    EXPECT_TRUE(got.empty()) << Describe(got);
    d.Flush(got);
    EXPECT_EQ(got, f.want) << Describe(got);
    EXPECT_EQ(d.Pending(), 0u);
    d.Feed("\x1b[A", got);  // and decoding goes on as before
    EXPECT_EQ(got.back(), Special(KeyCode::KeyUp));
  }

  // A character cut in two is no escape: a flush leaves it waiting for its last byte.
  keys.clear();
  decoder.Feed("\xc3", keys);
  EXPECT_FALSE(decoder.HoldsEscape());
  decoder.Flush(keys);
  decoder.Feed("\xa9", keys);
  EXPECT_EQ(keys, (std::vector<KeyMsg>{RuneKey("é")}));
}

TEST(KeyDecoder, CursorReportsAreTakenOutOfTheInputOnlyWhileExpected) {
  KeyDecoder decoder;
  std::vector<KeyMsg> keys;
  decoder.ExpectReports(true);
  decoder.Feed("a\x1b[2;5Rb\x1b[1;2R\x1b[12", keys);
  decoder.Feed(";80R", keys);
  EXPECT_EQ(keys, (std::vector<KeyMsg>{RuneKey("a"), RuneKey("b")}));
  EXPECT_EQ(decoder.TakeReports(),
            (std::vector<CursorReport>{CursorReport{2, 5}, CursorReport{1, 2}, CursorReport{12, 80}}));
  EXPECT_TRUE(decoder.TakeReports().empty());

  decoder.ExpectReports(false);
  keys.clear();
  decoder.Feed("\x1b[1;2R\x1b[2;5Rc", keys);  // Shift+F3; a late answer on row 2 is no key
  EXPECT_EQ(keys, (std::vector<KeyMsg>{KeyMsg{-23, "shift+f3", ""}, RuneKey("c")}));
  EXPECT_TRUE(decoder.TakeReports().empty());
}

// Keys past keep are decoded but dropped: each read yields the first keep keys it would
// have, and the next read decodes as if none had been dropped.
TEST(KeyDecoder, KeysPastKeepAreDroppedAndDecodingGoesOnAsIfKept) {
  KeyDecoder decoder;
  std::vector<KeyMsg> keys;
  decoder.Feed("ab\x1b[Acd\r", keys, 2);
  EXPECT_EQ(keys, (std::vector<KeyMsg>{RuneKey("a"), RuneKey("b")}));
  decoder.Feed("\nq", keys, 0);  // the "\n" of the dropped Enter's "\r\n"
  decoder.Feed("\x1b[B", keys);
  EXPECT_EQ(keys, (std::vector<KeyMsg>{RuneKey("a"), RuneKey("b"), Special(KeyCode::KeyDown)}));

  std::mt19937_64 rng(7);
  const std::string alphabet = "\x1b[O;15~ABq x\r\n\x7f\xc3\xa9\xe2\x82\xac]\x07\\";
  for (int round = 0; round < 2000; ++round) {
    KeyDecoder all;
    KeyDecoder some;
    for (int r = 0; r < 4; ++r) {
      std::string bytes(rng() % 24, '\0');
      for (auto& b : bytes) b = alphabet[rng() % alphabet.size()];
      const size_t keep = rng() % 6;
      std::vector<KeyMsg> want;
      std::vector<KeyMsg> got;
      all.Feed(bytes, want);
      some.Feed(bytes, got, keep);
      want.resize(std::min(want.size(), keep));
      ASSERT_EQ(got, want) << ::testing::PrintToString(bytes) << " keep " << keep;
      ASSERT_EQ(some.Pending(), all.Pending());
    }
  }
}

TEST(KeyDecoder, HoldsIncompleteInputUntilTheNextRead) {
  KeyDecoder decoder;
  std::vector<KeyMsg> keys;
  // These four bytes could still become different keys, so none is emitted and all four stay
  // pending until 5B completes ctrl+down.
  decoder.Feed("\x1b[1;", keys);
  EXPECT_TRUE(keys.empty());
  EXPECT_EQ(decoder.Pending(), 4u);
  decoder.Feed("5B", keys);
  EXPECT_EQ(keys, (std::vector<KeyMsg>{KeyMsg{-3, "ctrl+down", ""}}));
  EXPECT_EQ(decoder.Pending(), 0u);
}

TEST(KeyDecoder, EndlessSequencesStayBoundedAndDecodingRecovers) {
  const std::vector<std::string> floods = {
      "\x1b[" + std::string(100000, '1'),            // CSI that never ends
      "\x1b]" + std::string(100000, 'x'),            // OSC that never ends
      std::string(100000, '\xe2'),                   // lead bytes only
      std::string(100000, '\x1b'),                   // escapes only
  };
  for (const auto& flood : floods) {
    KeyDecoder decoder;
    std::vector<KeyMsg> keys;
    // 997 does not divide 100000, so the flood ends with a short read of 300 bytes after 100 full
    // ones.
    for (size_t i = 0; i < flood.size(); i += 997) {
      decoder.Feed(std::string_view(flood).substr(i, 997), keys);
      ASSERT_LE(decoder.Pending(), KeyDecoder::MaxPending);
    }
    keys.clear();
    decoder.Feed("\a\x1b\\\x1b[Aq", keys);  // whatever was open is closed or broken by now
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(keys.back(), RuneKey("q")) << Describe(keys);
  }
}

// Every key the decoder emits is well-formed, whatever the input: a printable key holds exactly
// one valid UTF-8 character, every other key has a name and no characters.
void CheckKeys(const std::vector<KeyMsg>& keys) {
  for (const auto& k : keys) {
    ASSERT_FALSE(k.Text.empty());
    if (k.Code == static_cast<int64_t>(KeyCode::KeyRunes)) {
      ASSERT_EQ(k.Text, k.Runes);
      const auto lead = static_cast<unsigned char>(k.Runes[0]);
      // The lead byte tells the length: é starts with 0xc3, below 0xe0, so 2 bytes are expected.
      const size_t len = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
      ASSERT_EQ(k.Runes.size(), len) << Describe({k});
      ASSERT_TRUE(lead >= 0x20 && lead != 0x7f) << Describe({k});
    } else {
      ASSERT_TRUE(k.Runes.empty()) << Describe({k});
    }
  }
}

TEST(KeyDecoder, RandomBytesNeverBreakIt) {
  // The fixed seed and plain % repeat the same input on any platform; standard distributions may
  // differ between libraries.
  std::mt19937_64 rng(20240601);
  const std::string alphabet = "\x1b[O;0159~ABPq\r\n\x7f\x08\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\x80\xff]\x07\\";
  for (int round = 0; round < 2000; ++round) {
    KeyDecoder decoder;
    std::vector<KeyMsg> keys;
    const int reads = 1 + static_cast<int>(rng() % 6);
    for (int r = 0; r < reads; ++r) {
      std::string bytes(rng() % 40, '\0');
      for (auto& b : bytes) {
        // About one byte in three is arbitrary; the rest come from pieces of real sequences and
        // characters, so input often gets past a first byte.
        b = (rng() % 3 == 0) ? static_cast<char>(rng() & 0xff) : alphabet[rng() % alphabet.size()];
      }
      decoder.Feed(bytes, keys);
      ASSERT_LE(decoder.Pending(), KeyDecoder::MaxPending);
    }
    // A failed ASSERT in CheckKeys leaves that helper only, so later rounds still run.
    CheckKeys(keys);
  }
}

}  // namespace
}  // namespace umbervault::tui
