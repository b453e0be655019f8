/*
 * Checks a list whose copies share one buffer until either side is changed through a non-const
 * operation. Sharing is observed by comparing data() pointers, read through std::as_const because
 * non-const access such as begin() or operator[] can itself separate the copies. The tests move
 * from separation, through in-place change by a sole owner, to lists of shared_ptr, where
 * separating also clones the pointed-to records.
 */
#include "game/cow_list.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace umbervault::game {
namespace {

using Lines = CowList<std::string>;
using Records = CowList<std::shared_ptr<std::string>>;

TEST(CowList, CopiesShareUntilOneChanges) {
  // Each case changes the copy or the original through one non-const operation.
  struct Case {
    const char* what;
    bool changeCopy;
    void (*change)(Lines&);
  };
  const Case cases[] = {
      {"push on the copy", true, [](Lines& l) { l.push_back("x"); }},
      {"push on the original", false, [](Lines& l) { l.push_back("x"); }},
      {"index on the copy", true, [](Lines& l) { l[0] = "x"; }},
      {"edit on the original", false, [](Lines& l) { l.edit().erase(l.edit().begin()); }},
      {"clear on the copy", true, [](Lines& l) { l.clear(); }},
      {"begin on the original", false, [](Lines& l) { *l.begin() = "x"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Lines original{"a", "b"};
    Lines copy = original;
    EXPECT_EQ(std::as_const(copy).data(), std::as_const(original).data());  // shared
    c.change(c.changeCopy ? copy : original);
    // The side that was not handed to the change must keep its old contents, whichever side that
    // is.
    const Lines& untouched = c.changeCopy ? original : copy;
    EXPECT_EQ(untouched, (std::vector<std::string>{"a", "b"}));
    EXPECT_NE(std::as_const(copy).data(), std::as_const(original).data());
  }
}

TEST(CowList, AnOwnListChangesInPlace) {
  Lines own{"a", "b"};
  // Room for eight keeps the later push_back calls from reallocating, so a changed pointer could
  // only mean an unwanted copy.
  own.edit().reserve(8);
  const std::string* before = std::as_const(own).data();
  own.push_back("c");
  own.clear();
  own.push_back("d");
  EXPECT_EQ(std::as_const(own).data(), before);  // no copy, capacity kept
  EXPECT_EQ(own, std::vector<std::string>{"d"});

  Lines moved = std::move(own);
  EXPECT_EQ(std::as_const(moved).data(), before);
  moved.push_back("e");
  EXPECT_EQ(std::as_const(moved).data(), before);
}

TEST(CowList, RecordsAreCopiedWithTheList) {
  Records live{std::make_shared<std::string>("Ann"), nullptr};
  const Records snapshot = live;
  // Copying the list alone clones no records; both lists still point at the same string.
  EXPECT_EQ(snapshot[0].get(), std::as_const(live)[0].get());
  *live[0] = "Bob";  // the live list gets its own records first
  EXPECT_EQ(*snapshot[0], "Ann");
  EXPECT_EQ(*std::as_const(live)[0], "Bob");
  EXPECT_NE(snapshot[0].get(), std::as_const(live)[0].get());
  EXPECT_EQ(std::as_const(live)[1], nullptr);  // a null entry stays null

  Records copy = snapshot;
  // The non-const index separates the records before append runs. Without that, the snapshot would
  // read "Ann!" too.
  copy[0]->append("!");
  EXPECT_EQ(*snapshot[0], "Ann");
  EXPECT_EQ(*copy[0], "Ann!");
}

TEST(CowList, ReadsLikeTheVector) {
  const Lines empty;
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty.begin(), empty.end());
  const std::vector<std::string>& asVector = empty;
  EXPECT_TRUE(asVector.empty());

  const Lines lines(std::vector<std::string>{"a", "b", "c"});
  EXPECT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines.front(), "a");
  EXPECT_EQ(lines.back(), "c");
  std::string joined;
  for (const std::string& l : lines) joined += l;
  EXPECT_EQ(joined, "abc");
  EXPECT_EQ(lines, Lines({"a", "b", "c"}));
  EXPECT_FALSE(lines == Lines({"a", "b"}));
}

}  // namespace
}  // namespace umbervault::game
