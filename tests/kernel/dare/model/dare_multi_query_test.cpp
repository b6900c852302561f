/*
 * Checks DareMultiQuery, a fixed number of positions that each hold a query string and a search
 * mode. Positions are filled by the constructor from two parallel arrays or later by set_query and
 * set_mode, and are read back through get_query and get_mode. Modes can be given as names,
 * one-character tokens or numbers, and the tests pin down how each form treats unknown input. They
 * also check that strings are copied and that an index out of range changes nothing.
 */
#include "kernel/dare/model/dare_multi_query.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kernel/dast/frame/dast_options.h"
#include "testing/succeeded.h"

namespace {

// All rows go into one object, row i at position i, so the test also shows that a dropped or
// missing query does not shift its neighbours.
TEST(DareMultiQuery, ModeNamesByPosition) {
  struct Case {
    const char* query;
    const char* mode_name;
    int mode;
    const char* kept;  // null: no query
  };
  // Names are read in upper or lower case, and the tokens '-' and '?' work in their place. A
  // missing query leaves its mode as given, while the empty mode discards its query.
  const Case cases[] = {
      {"berlin", "APPROX", DastOptions::APPROX, "berlin"},
      {"berlin", "exact", DastOptions::EXACT, "berlin"},
      {"berlin", "EMPTY", DastOptions::EMPTY, nullptr},  // an empty position drops its query
      {"berlin", "-", DastOptions::EMPTY, nullptr},
      {"berlin", "?", DastOptions::APPROX, "berlin"},
      {"berlin", "detect7", DastOptions::DETECT7, "berlin"},
      {"berlin", "sideways", DastOptions::NOOP, "berlin"},  // unknown: noop, query kept
      {"berlin", nullptr, DastOptions::NOOP, "berlin"},
      {"berlin", "#", DastOptions::NOOP, "berlin"},
      {nullptr, "COMPLETE", DastOptions::COMPLETE, nullptr},
      {"", "fs_detect", DastOptions::FS_DETECT, ""},
  };
  const int n = static_cast<int>(std::size(cases));
  std::vector<const char*> queries, modes;
  for (const Case& c : cases) {
    queries.push_back(c.query);
    modes.push_back(c.mode_name);
  }
  DareMultiQuery q(n, queries.data(), modes.data());
  ASSERT_EQ(q.size(), n);
  for (int i = 0; i < n; ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(q.get_mode(i), c.mode) << i;
    if (c.kept) {
      // Asserted first because the string comparison below needs a pointer; the pointer check
      // after it shows that the object holds its own copy.
      ASSERT_NE(q.get_query(i), nullptr) << i;
      EXPECT_STREQ(q.get_query(i), c.kept) << i;
      EXPECT_NE(q.get_query(i), c.query) << i << ": borrowed, not copied";
    } else {
      EXPECT_EQ(q.get_query(i), nullptr) << i;
    }
  }
}

// Built from a size alone, the positions are EMPTY. Built with null arrays they are NOOP, as with
// a null mode name. A negative size gives no positions.
TEST(DareMultiQuery, NewQueryIsEmpty) {
  DareMultiQuery q(3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(q.get_mode(i), DastOptions::EMPTY);
    EXPECT_EQ(q.get_query(i), nullptr);
  }
  DareMultiQuery none(-4);
  EXPECT_EQ(none.size(), 0);
  EXPECT_EQ(none.get_mode(0), -1);
  DareMultiQuery no_arrays(2, nullptr, nullptr);
  EXPECT_EQ(no_arrays.get_mode(1), DastOptions::NOOP);
  EXPECT_EQ(no_arrays.get_query(1), nullptr);
}

// The argument's type picks the overload: a char is looked up as a token, an int is taken as the
// mode number.
TEST(DareMultiQuery, SettersByPositionAndToken) {
  DareMultiQuery q(2);
  EXPECT_EQ(q.set_mode(0, '>'), DastOptions::COMPLETE);
  EXPECT_EQ(q.get_mode(0), DastOptions::COMPLETE);
  EXPECT_EQ(q.set_mode(1, '9'), DastOptions::DETECT9);
  EXPECT_EQ(q.set_mode(1, '*'), DastOptions::FS_COMPLETE);
  // The two overloads differ on bad input although both return -1: an unknown token stores noop,
  // while an invalid number, like 18 below, leaves the mode as it was.
  EXPECT_EQ(q.set_mode(1, 'x'), -1);  // no token: stored as noop
  EXPECT_EQ(q.get_mode(1), DastOptions::NOOP);
  EXPECT_EQ(q.set_mode(1, DastOptions::EXACT), DastOptions::EXACT);
  EXPECT_EQ(q.set_mode(1, 2), DastOptions::EXACT);
  EXPECT_EQ(q.set_mode(1, 18), -1);  // no call mode: nothing stored
  EXPECT_EQ(q.set_mode(1, -2), -1);
  EXPECT_EQ(q.get_mode(1), DastOptions::EXACT);
  // -1 is the value of noop, so this call succeeds and returns the mode it stored. The return
  // value alone cannot tell that from a refusal.
  EXPECT_EQ(q.set_mode(1, -1), -1);  // noop itself
  EXPECT_EQ(q.get_mode(1), DastOptions::NOOP);
  EXPECT_EQ(q.set_query(0, "koln"), 0);
  EXPECT_STREQ(q.get_query(0), "koln");
  // Null is a valid argument that removes the query, hence the 0.
  EXPECT_EQ(q.set_query(0, nullptr), 0);
  EXPECT_EQ(q.get_query(0), nullptr);
}

TEST(DareMultiQuery, OutOfRangeChangesNothing) {
  const char* queries[] = {"a", "b"};
  const char* modes[] = {"exact", "approx"};
  DareMultiQuery q(2, queries, modes);
  // With two positions, 2 is the first index past the end. get_mode answers -1 there, the same
  // value as noop, so bound_check is the way to tell them apart.
  for (int i : {-1, 2, 1000}) {
    EXPECT_EQ(q.bound_check(i), 0) << i;
    EXPECT_EQ(q.get_mode(i), -1) << i;
    EXPECT_EQ(q.get_query(i), nullptr) << i;
    EXPECT_EQ(q.set_query(i, "c"), -1) << i;
    EXPECT_EQ(q.set_mode(i, DastOptions::EXACT), -1) << i;
    EXPECT_EQ(q.set_mode(i, '!'), -1) << i;
  }
  EXPECT_EQ(q.bound_check(0), 1);
  EXPECT_EQ(q.bound_check(1), 1);
  EXPECT_STREQ(q.get_query(0), "a");
  EXPECT_STREQ(q.get_query(1), "b");
  EXPECT_EQ(q.get_mode(0), DastOptions::EXACT);
  EXPECT_EQ(q.get_mode(1), DastOptions::APPROX);
}

TEST(DareMultiQuery, QueriesSurviveTheCallersBuffers) {
  char first[] = "hauptstrasse";
  std::string second = "muenchen";
  char mode[] = "exact";
  const char* queries[] = {first, second.c_str()};
  const char* modes[] = {mode, "approx"};
  DareMultiQuery q(2, queries, modes);
  // Spoils each source in its own way: overwritten in place, regrown so that the old pointer may
  // dangle, and the pointer arrays set to null. 'EMPTY' is as long as 'exact', so it fits the mode
  // buffer.
  std::memset(first, 'x', std::strlen(first));
  second.assign(100, 'y');
  std::strcpy(mode, "EMPTY");
  queries[0] = modes[0] = nullptr;
  EXPECT_STREQ(q.get_query(0), "hauptstrasse");
  EXPECT_STREQ(q.get_query(1), "muenchen");
  EXPECT_EQ(q.get_mode(0), DastOptions::EXACT);

  // set_query must copy just as the constructor does.
  std::string later = "ring";
  EXPECT_SETUP(q.set_query(1, later.c_str()));
  later[0] = 'k';
  EXPECT_STREQ(q.get_query(1), "ring");
}

// Every mode printed as its name and as its token reads back as the same mode, query kept
// except for the empty mode.
TEST(DareMultiQuery, ModeNamesAndTokensRoundTrip) {
  // One position more than kNumCalls, because noop is -1: position i holds mode i - 1.
  const int n = DastOptions::kNumCalls + 1;
  std::vector<std::string> names, tokens;
  for (int mode = DastOptions::NOOP; mode < DastOptions::kNumCalls; ++mode) {
    names.push_back(DastOptions::get_call_string(mode));
    // modeCode cannot be indexed with -1, so noop uses 'x', a character that is no token and reads
    // back as noop.
    tokens.push_back(mode < 0 ? std::string("x") : std::string(1, DastOptions::modeCode[mode]));
  }
  // The pointers are collected only after both string vectors are complete, since a growing vector
  // would move its strings and invalidate them.
  std::vector<const char*> name_ptrs, token_ptrs, queries;
  for (int i = 0; i < n; ++i) {
    name_ptrs.push_back(names[i].c_str());
    token_ptrs.push_back(tokens[i].c_str());
    queries.push_back("q");
  }
  DareMultiQuery by_name(n, queries.data(), name_ptrs.data());
  DareMultiQuery by_token(n, queries.data(), token_ptrs.data());
  DareMultiQuery by_char(n);
  for (int i = 0; i < n; ++i) {
    int mode = i - 1;
    EXPECT_EQ(by_name.get_mode(i), mode) << names[i];
    // "#" (arrayop) is a token but no mode name.
    EXPECT_EQ(by_token.get_mode(i), mode == DastOptions::ARRAYOP ? -1 : mode) << tokens[i];
    // The char setter does accept the '#' that the constructor reads as noop, so here each mode
    // comes back unchanged.
    EXPECT_EQ(by_char.set_mode(i, tokens[i][0]), mode) << tokens[i];
    EXPECT_EQ(by_name.get_query(i) == nullptr, mode == DastOptions::EMPTY) << names[i];
  }
}

}  // namespace
