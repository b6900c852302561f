#include "kernel/ace/ace_inst_index.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_tracer.h"
#include "testing/capture_reporter.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;

struct Fixture {
  explicit Fixture(uint32_t offset) : mem(dir.file("idx").c_str(), 1u << 14), index(&mem, offset) {
    EXPECT_EQ(index.create(), 0);
    EXPECT_EQ(mem.commit(), 0);
  }
  std::unique_ptr<Snapshot> snap() {
    auto s = std::make_unique<Snapshot>(1);
    SnapshotIter it(s.get());
    EXPECT_EQ(index.create_snapshot(&it), 1);
    return s;
  }
  void activate(Snapshot* s) {
    SnapshotIter it(s);
    EXPECT_EQ(index.activate_snapshot(&it), 1);
  }
  TempDir dir;
  AceFileMapMem mem;
  AceInstantIndex index;
};

TEST(InstantIndex, IdsContinueAfterTheStaticPart) {
  Fixture f(1000);
  EXPECT_EQ(f.index.append_string("kiwi"), 1000u);
  EXPECT_EQ(f.index.append_string(""), 1001u);
  EXPECT_EQ(f.index.append_string(nullptr), kNone);
  AceAttach arena;
  struct Case {
    uint32_t id;
    const char* text;  // null: not visible
  };
  const Case cases[] = {{999, nullptr}, {0, nullptr},    {1000, "kiwi"},
                        {1001, ""},     {1002, nullptr}, {kNone, nullptr}};
  for (const auto& c : cases) {
    const char* got = f.index.get_string(c.id, &arena);
    char* copy = f.index.get_string_copy(c.id, &arena);
    if (!c.text) {
      EXPECT_EQ(got, nullptr) << c.id;
      EXPECT_EQ(copy, nullptr) << c.id;
    } else {
      ASSERT_NE(got, nullptr) << c.id;
      EXPECT_STREQ(got, c.text);
      ASSERT_NE(copy, nullptr);
      EXPECT_STREQ(copy, c.text);
    }
  }
  EXPECT_EQ(f.index.get_id("kiwi"), 1000u);
  EXPECT_EQ(f.index.get_id(""), 1001u);
  EXPECT_EQ(f.index.get_id("fig"), kNone);
  EXPECT_EQ(f.index.get_id(nullptr), kNone);
  EXPECT_FALSE(f.index.contains(nullptr));
  EXPECT_EQ(f.index.get_size(), 2u);
  EXPECT_EQ(f.index.set_from_limit(77), 77u);
}

TEST(InstantIndex, SnapshotHidesLaterStrings) {
  Fixture f(10);
  f.index.append_string("a");
  auto one = f.snap();
  f.index.append_string("b");
  auto two = f.snap();
  f.index.append_string("c");
  f.activate(one.get());
  EXPECT_EQ(f.index.get_size(), 1u);
  EXPECT_EQ(f.index.get_id("b"), kNone);
  EXPECT_FALSE(f.index.contains("b"));
  AceAttach arena;
  EXPECT_EQ(f.index.get_string(11, &arena), nullptr);
  f.activate(two.get());
  EXPECT_EQ(f.index.get_id("b"), 11u);
  EXPECT_EQ(f.index.get_id("c"), kNone);
  EXPECT_EQ(f.index.activate_snapshot(nullptr), 0);
  EXPECT_EQ(f.index.to_base_id(), 2u);

  CaptureDefault capture;
  f.index.print();
  EXPECT_EQ(capture.all(),
            "AceInstantIndex\nnumber of strings 2\nstring 0 +offset 10 a\nstring 1 +offset 11 b\n");
  EXPECT_EQ(f.index.release_snapshot(), 0);
  EXPECT_EQ(f.index.get_id("c"), 12u);
  EXPECT_EQ(f.index.get_size(), 3u);
}

TEST(InstantIndex, VerboseLines) {
  Fixture f(0);
  f.index.append_string("a");
  f.index.append_string("b");
  Snapshot s(1);
  CaptureDefault capture;
  AceTracer::set("INSTANT_UPDATE_VERBOSE", 1);
  SnapshotIter c(&s);
  f.index.create_snapshot(&c);
  SnapshotIter a(&s);
  f.index.activate_snapshot(&a);
  f.index.release_snapshot();
  SnapshotIter d(&s);
  EXPECT_EQ(f.index.clean_snapshot(&d), 1);
  AceTracer::set("INSTANT_UPDATE_VERBOSE", 0);
  EXPECT_EQ(capture.all(),
            "[IU_VERBOSE] Create AceInstantIndex::toBaseId = 2\n"
            "[IU_VERBOSE] Activate AceInstantIndex::toBaseId = 2\n"
            "[IU_VERBOSE] Release AceInstantIndex::toBaseId = 4294967295\n"
            "[IU_VERBOSE] Clean AceInstantIndex::toBaseId = 4294967295\n");
}

// Random words with repeats; every snapshot shows exactly the words appended before it, each at
// its first position.
TEST(InstantIndex, SnapshotsMatchAReferenceOfTheirMoment) {
  std::mt19937 rng(21);
  Fixture f(500);
  std::vector<std::string> words;
  std::vector<std::pair<std::unique_ptr<Snapshot>, uint32_t>> snaps;
  for (int i = 0; i < 4000; ++i) {
    std::string w;
    for (int k = 0, n = 1 + rng() % 6; k < n; ++k) w += static_cast<char>('a' + rng() % 4);
    words.push_back(w);
    ASSERT_EQ(f.index.append_string(w.c_str()), 500u + i);
    if (rng() % 500 == 0) snaps.emplace_back(f.snap(), static_cast<uint32_t>(words.size()));
  }
  snaps.emplace_back(nullptr, static_cast<uint32_t>(words.size()));
  for (auto& [snap, limit] : snaps) {
    if (snap)
      f.activate(snap.get());
    else
      f.index.release_snapshot();
    std::map<std::string, uint32_t> first;
    for (uint32_t p = 0; p < limit; ++p) first.emplace(words[p], p);
    for (uint32_t p = 0; p < words.size(); ++p) {
      auto it = first.find(words[p]);
      ASSERT_EQ(f.index.get_id(words[p].c_str()), it == first.end() ? kNone : it->second + 500)
          << words[p] << " limit " << limit;
      AceAttach arena;
      const char* s = f.index.get_string(p + 500, &arena);
      if (p < limit) {
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s, words[p]);
      } else {
        EXPECT_EQ(s, nullptr);
      }
    }
  }
}

TEST(InstantIndex, ReopenedMemoryGivesTheSameAnswers) {
  TempDir dir;
  const std::string base = dir.file("idx");
  std::vector<std::string> words;
  for (int i = 0; i < 3000; ++i) words.push_back("w" + std::to_string(i * 7919 % 3001));
  {
    AceFileMapMem mem(base.c_str(), 1u << 14);
    AceInstantIndex index(&mem, 40);
    ASSERT_EQ(index.create(), 0);
    ASSERT_EQ(mem.commit(), 0);
    for (const auto& w : words) index.append_string(w.c_str());
  }
  ChildProcess child([&](ChildProcess&) {
    AceFileMapMem mem(base.c_str(), 1u << 14);
    AceInstantIndex index(&mem, 40);
    if (!mem.attached() || index.load() != 0 || mem.commit() != 0) return 1;
    if (index.get_size() != words.size()) return 2;
    AceAttach arena;
    for (uint32_t i = 0; i < words.size(); ++i) {
      if (index.get_id(words[i].c_str()) != i + 40) return 3;
      const char* s = index.get_string(i + 40, &arena);
      if (!s || words[i] != s) return 4;
    }
    return index.get_id("w3001") == kNone ? 0 : 5;
  });
  EXPECT_EQ(child.wait(), 0);
}

}  // namespace
