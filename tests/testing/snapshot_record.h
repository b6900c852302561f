#pragma once
// Taking an instant-update state's snapshot and putting it back, for the extension tests.
//
//   auto r = record_of(*method);          // fails the test unless every slot was written
//   activate_whole(method, r.get());      // likewise for putting it back
//   EXPECT_LT(activate(method, r.get()), 0);   // a refusal the test provokes

#include <gtest/gtest.h>

#include <memory>

#include "kernel/ace/ace_snapshot.h"

inline std::unique_ptr<Snapshot> record_of(const AceSnapshotInterface& s) {
  auto r = std::make_unique<Snapshot>(s.snapshot_len());
  SnapshotIter it(r.get());
  EXPECT_EQ(s.create_snapshot(&it), static_cast<int>(s.snapshot_len()));
  return r;
}

// The slots taken back, or a negative refusal.
inline int activate(AceSnapshotInterface* s, Snapshot* r) {
  SnapshotIter it(r);
  return s->activate_snapshot(&it);
}

inline void activate_whole(AceSnapshotInterface* s, Snapshot* r) {
  EXPECT_EQ(activate(s, r), static_cast<int>(s->snapshot_len()));
}
