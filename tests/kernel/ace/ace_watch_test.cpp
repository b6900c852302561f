/*
 * Checks three scope guards through the ids that Tracked's destructor appends to the shared
 * `deleted` list. Each test clears that list first, since ids left by an earlier test would spoil
 * its expectations.
 */
#include "kernel/ace/ace_watch.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<int> deleted;

struct Tracked {
  int id = 0;
  ~Tracked() { deleted.push_back(id); }
};

}  // namespace

TEST(AceWatch, DeletesUnlessGivenUp) {
  deleted.clear();
  { AceWatch<Tracked> guard(new Tracked{1}); }
  { AceWatch<Tracked> guard(nullptr); }
  Tracked* kept;
  {
    AceWatch<Tracked> guard(new Tracked{2});
    kept = guard.release();
  }
  // Only 1 is logged so far: release() ended the guard's hold on object 2, which the test deletes
  // itself after this check.
  EXPECT_EQ(deleted, std::vector<int>{1});
  delete kept;
}

TEST(AceArrWatch, DeletesEveryNonNullEntryInOrderButNotTheArray) {
  deleted.clear();
  Tracked* arr[4] = {new Tracked{1}, nullptr, new Tracked{3}, new Tracked{4}};
  { AceArrWatch<Tracked> guard(arr, 4); }
  EXPECT_EQ(deleted, (std::vector<int>{1, 3, 4}));
  { AceArrWatch<Tracked> guard(nullptr, 4); }
  EXPECT_EQ(deleted.size(), 3u);
}

TEST(AceObjArrWatch, DeletesTheArrayAsAnArray) {
  deleted.clear();
  {
    AceObjArrWatch<Tracked> guard(new Tracked[3]);
    for (int i = 0; i < 3; ++i) guard.arr[i].id = 10 + i;
  }
  EXPECT_EQ(deleted.size(), 3u);
  { AceObjArrWatch<Tracked> guard(nullptr); }
  EXPECT_EQ(deleted.size(), 3u);
}
