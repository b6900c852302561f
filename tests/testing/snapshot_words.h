#pragma once
// Snapshot words of one instant structure, taken and activated directly, for tests that need
// no "SNAPB" item.

#include <gtest/gtest.h>

#include <memory>

#include "kernel/ace/ace_snapshot.h"

// The structure's words as it would publish them now.
template <class S>
std::unique_ptr<Snapshot> take_snapshot(const S& s) {
  auto snap = std::make_unique<Snapshot>(s.snapshot_len() ? s.snapshot_len() : 1);
  SnapshotIter it(snap.get());
  EXPECT_EQ(s.create_snapshot(&it), static_cast<int>(s.snapshot_len()));
  return snap;
}

template <class S>
void activate_snapshot(S& s, Snapshot* snap) {
  SnapshotIter it(snap);
  EXPECT_EQ(s.activate_snapshot(&it), static_cast<int>(s.snapshot_len()));
}
