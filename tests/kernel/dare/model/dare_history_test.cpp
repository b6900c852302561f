/*
 * Checks DareHistory, an undo list and a redo list whose newest element comes first and in which
 * stamps separate commands. A step moves one change to the other list and returns it; at a stamp
 * or an empty list it returns null, which ends an undo or redo walk. A random test runs the same
 * commands on the history and on a simple list model and compares both lists after every command.
 * The tests after it fix single rules with small examples: trimming, merging, replaying and what
 * counts as no change.
 */
#include "kernel/dare/model/dare_history.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "testing/succeeded.h"

namespace {

using Elem = DareHistory::Elem;

// One element as the model sees it: kind and a serial number (carried in the element's field).
struct Entry {
  // 0 is a stamp. The model's step() also uses -1, for no element returned.
  int32_t kind;
  int32_t serial;
  bool operator==(const Entry&) const = default;
};

// Text for failure messages, newest first, with "|" for a stamp.
std::string show(const std::deque<Entry>& list) {
  std::string out;
  for (const Entry& e : list) out += e.kind ? std::to_string(e.serial) + " " : "| ";
  return out;
}

std::deque<Entry> entries(const Elem* elem) {
  std::deque<Entry> out;
  // A stamp is given serial 0 whatever its field holds, to match the {0, 0} the model uses for
  // one.
  for (; elem; elem = elem->next) out.push_back({elem->kind, elem->is_stamp() ? 0 : elem->field});
  return out;
}

// The rules as a list model; index 0 is the newest element.
struct Model {
  std::deque<Entry> undo, redo;
  // Length of the undo list, stamps included. The redo list is not counted.
  int count = 0;
  bool replaying = false;
  int trims = 0;

  void append(Entry e, bool no_change) {
    // The order of these checks is part of the rules. While replaying, even an appended stamp is
    // dropped. An unchanged element returns before the redo list is cleared, so a command without
    // effect does not cost the user the redo.
    if (replaying) return;
    if (e.kind == 0) return stamp(DareHistory::kRedo);
    if (no_change) return;
    redo.clear();
    // Taken before the element is added: the list may reach 400, and the change that makes it 401
    // starts the trim.
    bool full = count >= 400;
    undo.push_front(e);
    ++count;
    if (full) trim();
  }
  // The side is that of the steps to come, and the stamp goes on the list those steps push to:
  // kRedo stamps the undo list, kUndo the redo list. An empty list or one with a stamp in front
  // stays as it is, so two stamps are never neighbours through this call.
  void stamp(int side) {
    std::deque<Entry>& list = side == DareHistory::kRedo ? undo : redo;
    if (list.empty() || list.front().kind == 0) return;
    list.push_front({0, 0});
    if (side == DareHistory::kRedo) ++count;
  }
  // The returned entry, kind -1 for none.
  Entry step(int side) {
    std::deque<Entry>& from = side == DareHistory::kUndo ? undo : redo;
    std::deque<Entry>& to = side == DareHistory::kUndo ? redo : undo;
    if (from.empty()) return {-1, 0};
    Entry e = from.front();
    from.pop_front();
    count += side == DareHistory::kUndo ? -1 : 0;
    // A stamp is used up: it leaves its list, and the count if it was on the undo side, but is not
    // carried over to the other list.
    if (e.kind == 0) return {-1, 0};
    to.push_front(e);
    count += side == DareHistory::kRedo ? 1 : 0;
    return e;
  }
  void trim() {
    if (undo.size() < 201) return;
    size_t keep = 201;
    // Goes on from the 201 newest to the next stamp and keeps that stamp too, so that no command
    // is cut in half. If no older stamp exists, `keep` reaches the end and nothing is dropped.
    while (keep < undo.size() && undo[keep++].kind != 0) {
    }
    undo.resize(keep);
    count = static_cast<int>(keep);
    ++trims;
  }
  // `changes` newest first, as the private history held them.
  void merge(const std::vector<Entry>& changes) {
    if (replaying || changes.empty()) return;
    redo.clear();
    // `changes` is newest first, so it is pushed from its back to leave the newest at the front of
    // the undo list.
    for (auto it = changes.rbegin(); it != changes.rend(); ++it) undo.push_front(*it);
    count += static_cast<int>(changes.size());
    if (count > 400) trim();
  }
  void clear() {
    undo.clear();
    redo.clear();
    count = 0;
    // Clearing also ends replaying. `trims` stays, as it counts over the whole run.
    replaying = false;
  }
};

// Random elements of every kind; about one in five changes nothing.
struct Generator {
  std::mt19937 rng;
  // Goes up with each element and is stored in its field, so the comparison can tell apart
  // elements of the same kind.
  int32_t serial = 0;
  explicit Generator(uint32_t seed) : rng(seed) {}

  std::unique_ptr<Elem> next(bool* no_change) {
    static const int32_t kinds[] = {1, 2, 3, 4, 5, 8, 13, 14, 15};
    ++serial;
    // The 9 is the length of the table above and has to change with it.
    int32_t kind = kinds[rng() % 9];
    bool same = rng() % 5 == 0;
    std::unique_ptr<Elem> elem;
    if (kind == DareHistory::QUERY) {
      static const char* texts[] = {nullptr, "", "koln", "kolner"};
      const char* a = texts[rng() % 4];
      const char* b = same ? a : texts[rng() % 4];
      // A separate copy puts equal texts at different addresses, so only a comparison of contents
      // finds them equal. The element is compared after this string is gone, so it has to hold its
      // own text. The expected flag comes from the texts and not from `same`, because two
      // independent picks can also agree.
      std::string copy = b ? b : "";
      elem = Elem::make_query(serial, a, b ? copy.c_str() : nullptr);
      *no_change = (!a && !b) || (a && b && std::string(a) == b);
    } else if (kind == DareHistory::ABSTRACTION) {
      uint64_t a = rng() % 3 ? (uint64_t{rng()} << 32 | rng()) : 0;
      // Flips exactly one of 64 bits, so about half of the changes lie above bit 31, where a
      // 32-bit comparison would miss them.
      uint64_t b = same ? a : a ^ (uint64_t{1} << (rng() % 64));
      elem = Elem::make_abstraction(a, b);
      *no_change = a == b;
    } else {
      // A changed value is a + 1 to a + 3 and so never equals a. An unchanged one is either a
      // itself or a plus 2 to the power of 40.
      int64_t a = static_cast<int64_t>(rng() % 4);
      // Values that differ only above bit 31 count as equal for these kinds.
      int64_t b = same ? a + (rng() % 2 ? int64_t{1} << 40 : 0) : a + 1 + rng() % 3;
      elem = Elem::make_number(kind, serial, a, b);
      *no_change = same;
    }
    // Set here for all kinds, since make_abstraction takes no field.
    elem->field = serial;
    return elem;
  }
};

void expect_same(const DareHistory& h, const Model& m, const std::string& where) {
  ASSERT_EQ(h.count(), m.count) << where;
  ASSERT_EQ(h.replaying(), m.replaying) << where;
  ASSERT_EQ(entries(h.undo_list()), m.undo)
      << where << "\n  undo " << show(entries(h.undo_list())) << "\n model " << show(m.undo);
  ASSERT_EQ(entries(h.redo_list()), m.redo)
      << where << "\n  redo " << show(entries(h.redo_list())) << "\n model " << show(m.redo);
}

TEST(DareHistory, MatchesListModelOnRandomCommands) {
  for (uint32_t seed = 1; seed <= 8; ++seed) {
    Generator gen(seed);
    std::mt19937 rng(seed * 7919);
    DareHistory h;
    Model m;
    for (int op = 0; op < 5000; ++op) {
      std::string where = "seed " + std::to_string(seed) + " op " + std::to_string(op);
      // Of 1000 rolls, 560 append, 180 stamp, 200 step and 35 merge. A clear needs roll 999 and
      // then a one in four chance, about one in 4000 commands, so that the lists have time to grow
      // to the trim limit.
      unsigned roll = rng() % 1000;
      if (roll < 560) {
        bool no_change = false;
        auto elem = gen.next(&no_change);
        // Read before the move below, after which `elem` is empty.
        Entry e{elem->kind, elem->field};
        h.append(std::move(elem));
        m.append(e, no_change);
        where += " append";
      } else if (roll < 560 + 150) {
        h.stamp(DareHistory::kRedo);
        m.stamp(DareHistory::kRedo);
        where += " stamp undo side";
      } else if (roll < 740) {
        h.stamp(DareHistory::kUndo);
        m.stamp(DareHistory::kUndo);
        where += " stamp redo side";
      } else if (roll < 940) {
        int side = roll < 850 ? DareHistory::kUndo : DareHistory::kRedo;
        const Elem* got = h.step(side);
        Entry want = m.step(side);
        where += side == DareHistory::kUndo ? " step undo" : " step redo";
        if (want.kind < 0) {
          ASSERT_EQ(got, nullptr) << where;
        } else {
          ASSERT_NE(got, nullptr) << where;
          EXPECT_EQ((Entry{got->kind, got->field}), want) << where;
        }
      } else if (roll < 975) {
        // A private history of a field task, stamps and unchanged elements among its offers.
        auto other = std::make_unique<DareHistory>();
        std::vector<Entry> changes;
        int n = static_cast<int>(rng() % 6);
        for (int i = 0; i < n; ++i) {
          if (rng() % 4 == 0) {
            other->stamp(DareHistory::kRedo);
            continue;
          }
          bool no_change = false;
          auto elem = gen.next(&no_change);
          // Inserted at the front to give the newest-first order Model::merge expects. Stamps are
          // left out, because a merge must not bring them along.
          if (!no_change) changes.insert(changes.begin(), Entry{elem->kind, elem->field});
          other->append(std::move(elem));
        }
        h.merge(std::move(other));
        m.merge(changes);
        where += " merge";
      } else if (roll < 999 || rng() % 4) {
        bool on = rng() % 3 == 0;
        h.set_replaying(on);
        m.replaying = on;
        where += " replaying";
      } else {
        h.clear();
        m.clear();
        where += " clear";
      }
      expect_same(h, m, where);
      // A failed ASSERT in expect_same() only leaves that function, so the test has to stop itself
      // here.
      if (::testing::Test::HasFatalFailure()) return;
    }
    // Makes sure the run got long enough to test trimming at all.
    EXPECT_GT(m.trims, 0) << "seed " << seed << " never trimmed";
  }
}

// The count tracks the undo list exactly, so "something to undo" is never claimed for an
// empty list, also after trims.
TEST(DareHistory, CountIsTheUndoListLength) {
  DareHistory h;
  for (int i = 0; i < 1500; ++i) {
    // Stamps this close together let a trim stop at most 38 elements after the 201 it keeps, so
    // the length falls back well below the limit each time.
    if (i % 37 == 0) h.stamp(DareHistory::kRedo);
    h.append(Elem::make_number(DareHistory::MODE, i, 0, 1));
    int length = 0;
    for (const Elem* e = h.undo_list(); e; e = e->next) ++length;
    ASSERT_EQ(h.count(), length) << i;
    ASSERT_LE(length, 401) << i;
  }
  while (h.undo_list()) (void)h.step(DareHistory::kUndo);
  EXPECT_EQ(h.count(), 0);
}

TEST(DareHistory, EqualQueryRecordsNothing) {
  DareHistory h;
  // Two strings with equal text at different addresses: the comparison must be by content.
  std::string old_text = "main street";
  std::string new_text = "main street";
  h.append(Elem::make_query(0, old_text.c_str(), new_text.c_str()));
  h.append(Elem::make_query(0, nullptr, nullptr));
  EXPECT_EQ(h.undo_list(), nullptr);
  EXPECT_EQ(h.count(), 0);
  // Null and the empty text are different values, so going from one to the other is a change and
  // can be undone.
  h.append(Elem::make_query(0, nullptr, ""));
  ASSERT_NE(h.undo_list(), nullptr);
  EXPECT_STREQ(h.undo_list()->new_value.text, "");
  EXPECT_EQ(h.undo_list()->old_value.text, nullptr);
}

TEST(DareHistory, CommandsWithoutChangeLeaveOneStamp) {
  DareHistory h;
  h.stamp(DareHistory::kRedo);  // nothing on an empty list
  EXPECT_EQ(h.count(), 0);
  h.append(Elem::make_number(DareHistory::EVENT, 1, 0, 3));
  h.stamp(DareHistory::kRedo);
  h.stamp(DareHistory::kRedo);
  h.append(Elem::make_stamp());
  // One change and one stamp: the two later attempts find a stamp in front and add nothing.
  EXPECT_EQ(h.count(), 2);
  ASSERT_TRUE(h.undo_list()->is_stamp());
  EXPECT_FALSE(h.undo_list()->next->is_stamp());
}

TEST(DareHistory, ChangeAfterUndoEmptiesRedo) {
  DareHistory h;
  h.append(Elem::make_number(DareHistory::MODE, 0, 0, 2));
  h.stamp(DareHistory::kRedo);
  h.append(Elem::make_number(DareHistory::MODE, 0, 2, 4));
  const Elem* undone = h.step(DareHistory::kUndo);
  ASSERT_NE(undone, nullptr);
  // The element now belongs to the redo list, so it is read before the later change empties that
  // list.
  EXPECT_EQ(undone->old_value.number, 2);
  EXPECT_EQ(h.step(DareHistory::kUndo), nullptr);  // the stamp
  ASSERT_NE(h.redo_list(), nullptr);
  h.append(Elem::make_number(DareHistory::MODE, 0, 3, 3));  // equal: recorded nothing
  EXPECT_NE(h.redo_list(), nullptr);
  h.append(Elem::make_number(DareHistory::RESULT, 0, 0, 1));
  EXPECT_EQ(h.redo_list(), nullptr);
}

TEST(DareHistory, ReplayingDiscardsOffersButStampsAndSteps) {
  DareHistory h;
  h.append(Elem::make_number(DareHistory::COMBINATION, 0, 0, 1));
  h.set_replaying(true);
  h.append(Elem::make_number(DareHistory::COMBINATION, 0, 1, 2));
  auto other = std::make_unique<DareHistory>();
  other->append(Elem::make_number(DareHistory::INPUT_FOCUS, 0, -1, 2));
  h.merge(std::move(other));
  EXPECT_EQ(h.count(), 1);
  // Replaying blocks append() and merge() but not stamp() or step(), as a replay itself has to
  // walk the lists.
  h.stamp(DareHistory::kRedo);
  EXPECT_EQ(h.count(), 2);
  EXPECT_EQ(h.step(DareHistory::kUndo), nullptr);
  EXPECT_NE(h.step(DareHistory::kUndo), nullptr);
  h.clear();
  EXPECT_FALSE(h.replaying());
}

// 100 changes, a stamp, 299 changes: 400 elements. The next change trims to the 201 newest
// and the 99 older changes of the same command with its stamp; the first command is gone.
TEST(DareHistory, TrimKeepsNewestUpToNextStamp) {
  DareHistory h;
  for (int i = 0; i < 100; ++i) h.append(Elem::make_number(DareHistory::EVENT, i, 0, 1));
  h.stamp(DareHistory::kRedo);
  for (int i = 100; i < 399; ++i) h.append(Elem::make_number(DareHistory::EVENT, i, 0, 1));
  EXPECT_EQ(h.count(), 400);
  h.append(Elem::make_number(DareHistory::EVENT, 399, 0, 1));
  EXPECT_EQ(h.count(), 301);
  int changes = 0;
  // Runs from field 399 down to 100, which is 300 changes. The step that ends the loop has taken
  // the stamp with it, so the list is empty afterwards.
  while (const Elem* e = h.step(DareHistory::kUndo)) {
    EXPECT_EQ(e->field, 399 - changes);
    ++changes;
  }
  EXPECT_EQ(changes, 300);
  EXPECT_EQ(h.undo_list(), nullptr);
  EXPECT_EQ(h.step(DareHistory::kUndo), nullptr);
  EXPECT_EQ(h.count(), 0);
}

TEST(DareHistory, NoChangeByKind) {
  struct Case {
    int32_t kind;
    int64_t a, b;
    bool same;
  };
  const Case cases[] = {
      {DareHistory::MODE, 3, 3, true},
      {DareHistory::MODE, 3, 4, false},
      {DareHistory::FREE_SEARCH, 0, 1, false},
      {DareHistory::EVENT, 7, 7 + (int64_t{1} << 32), true},  // 32-bit values
      {DareHistory::RESULT, 0, 1, false},
      {DareHistory::RESULT, 1, 1, true},
      {DareHistory::COMBINATION, -1, -1, true},
      {DareHistory::INPUT_FOCUS, -1, 0, false},
      {DareHistory::RESULT_TYPE, 7, 7, true},
      {9, 2, 2, true},  // an unused kind still compares its values
  };
  for (const Case& c : cases)
    EXPECT_EQ(Elem::make_number(c.kind, 0, c.a, c.b)->no_change(), c.same) << c.kind << " " << c.b;

  EXPECT_TRUE(Elem::make_query(0, nullptr, nullptr)->no_change());
  EXPECT_TRUE(Elem::make_query(0, "a", "a")->no_change());
  EXPECT_FALSE(Elem::make_query(0, "a", "b")->no_change());
  EXPECT_FALSE(Elem::make_query(0, nullptr, "")->no_change());

  // Abstraction masks: base fields 32..63 count as well.
  EXPECT_FALSE(Elem::make_abstraction(0, uint64_t{1} << 40)->no_change());
  EXPECT_FALSE(Elem::make_abstraction(5, 5 | uint64_t{1} << 63)->no_change());
  EXPECT_TRUE(Elem::make_abstraction(uint64_t{1} << 40, uint64_t{1} << 40)->no_change());
  // A stamp has no values to compare, yet it must not be reported as unchanged.
  EXPECT_FALSE(Elem::make_stamp()->no_change());
}

TEST(DareHistory, AbstractionChangeAboveBit31CanBeUndone) {
  DareHistory h;
  h.append(Elem::make_abstraction(0, uint64_t{1} << 40));
  const Elem* e = h.step(DareHistory::kUndo);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->old_value.mask, 0u);
  // Undo and redo hand out the same element; the caller picks old_value for undo and new_value for
  // redo.
  EXPECT_EQ(h.step(DareHistory::kRedo)->new_value.mask, uint64_t{1} << 40);
}

// A multi-field select: the command's own change, then two task histories merged. One undo
// takes all of them back, and none of the command before.
TEST(DareHistory, MergedTaskHistoriesUndoWithTheirCommand) {
  DareHistory h;
  h.append(Elem::make_number(DareHistory::MODE, 9, 0, 2));  // an earlier command
  h.stamp(DareHistory::kRedo);
  h.append(Elem::make_query(0, nullptr, "berlin"));
  for (int task = 1; task <= 2; ++task) {
    auto own = std::make_unique<DareHistory>();
    own->append(Elem::make_number(DareHistory::RESULT, task, 0, 1));
    own->append(Elem::make_number(DareHistory::EVENT, task, 0, 5));
    own->stamp(DareHistory::kRedo);  // a stray stamp must not split the command
    h.merge(std::move(own));
  }
  // Mode change, stamp and query make 3, and each task adds its 2 changes but not its stamp.
  EXPECT_EQ(h.count(), 7);
  int undone = 0;
  while (h.step(DareHistory::kUndo)) ++undone;
  EXPECT_EQ(undone, 5);
  std::vector<int> redo_fields;
  for (const Elem* e = h.redo_list(); e; e = e->next) redo_fields.push_back(e->field);
  // The last change undone is in front, so redo starts with the command's own query and then
  // repeats the tasks in their first order.
  EXPECT_EQ(redo_fields, (std::vector<int>{0, 1, 1, 2, 2}));
  ASSERT_NE(h.undo_list(), nullptr);
  EXPECT_EQ(h.undo_list()->field, 9);
  EXPECT_EQ(h.count(), 1);
}

TEST(DareHistory, RedoSideStampSeparatesUndoneCommands) {
  DareHistory h;
  h.append(Elem::make_number(DareHistory::MODE, 1, 0, 2));
  h.stamp(DareHistory::kRedo);
  h.append(Elem::make_number(DareHistory::MODE, 2, 0, 2));
  // Two undo walks: each stamps the redo list first, as the session's walk does.
  for (int walk = 0; walk < 2; ++walk) {
    // Does nothing in the first walk, as the redo list is empty. In the second it separates the
    // two undone commands, and the redo list ends up as change 1, stamp, change 2.
    h.stamp(DareHistory::kUndo);
    while (h.step(DareHistory::kUndo)) {
    }
  }
  EXPECT_EQ(h.count(), 0);
  h.stamp(DareHistory::kRedo);
  const Elem* first = h.step(DareHistory::kRedo);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->field, 1);
  EXPECT_EQ(h.step(DareHistory::kRedo), nullptr);  // the walk's stamp ends the step
  // Puts a stamp behind change 1 before change 2 returns, so the undo list is again two commands:
  // 2 changes and 1 stamp make the count of 3.
  h.stamp(DareHistory::kRedo);
  EXPECT_EQ(h.step(DareHistory::kRedo)->field, 2);
  EXPECT_EQ(h.count(), 3);
}

}  // namespace
