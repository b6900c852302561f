// Instant update of FLAGS fields: flag strings added to a built field in shared memory answer
// recall, evaluation, display and counting as a field built with them does; rows, refusals,
// the writer lock, snapshots and other processes.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "flags_field_fixture.h"
#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_file_map_mem.h"
#include "kernel/ace/ace_snapshot.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/dime/flags/dime_flags_count.h"
#include "kernel/dime/flags/dime_flags_method.h"
#include "kernel/tera/result/tera_query.h"
#include "testing/capture_reporter.h"
#include "testing/child_process.h"
#include "testing/method_driver.h"
#include "testing/quiet_reporter.h"
#include "testing/snapshot_record.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"

namespace {

using flags_fixture::Record;

// Every value of every label, and n up to 20, so that every added flag is known.
std::vector<Record> covering(const flags_fixture::FieldSpec& spec) {
  std::vector<Record> out;
  for (const auto& l : spec.labels) {
    Record r;
    r.text = l + "=";
    for (int v = 0; v < spec.value_counts.at(l); ++v) {
      r.values[l].insert("v" + std::to_string(v));
      r.text += (v ? ",v" : "v") + std::to_string(v);
    }
    out.push_back(r);
  }
  Record n;
  n.number = 20;
  n.text = "n=20";
  out.push_back(n);
  return out;
}

// A FLAGS method built from static lines, extended over a fresh shared memory, enabled, with
// the writer lock held.
struct Extended {
  Extended(const std::vector<method_test::Line>& lines, bool configured, unsigned first,
           unsigned flags, const char* name = "fl", const std::string& extra = "",
           bool reload = false) {
    built = flags_fixture::build_lines(dir, lines, configured, "NOT_AT_ALL", extra);
    m = flags_fixture::flags(built);
    if (reload) {
      loaded = method_test::round_trip(*built.method, method_test::kMapped);
      EXPECT_EQ(loaded.rc, 0);
      m = dynamic_cast<DimeFlagsMethod*>(loaded.method.get());
    }
    mem = std::make_unique<AceFileMapMem>(dir.file(name).c_str(), 1u << 18);
    EXPECT_EQ(m->instant_extend(mem.get(), first, flags), 0);
    m->instant_ext_create();
    EXPECT_EQ(mem->commit(), 0);
    EXPECT_EQ(mem->lock_writer(), 0);
    EXPECT_EQ(m->set_instant_enabled(true), 0);
  }
  void publish() {
    records.push_back(record_of(*m));
    activate_whole(m, records.back().get());
  }
  uint32_t rows() const {
    uint32_t n = 0;
    for (int d = 0; d < m->num_domains(); ++d) n += m->domain(d)->ext->bits().live_rows();
    return n;
  }
  TempDir dir;
  method_test::Built built;
  method_test::Loaded loaded;
  DimeFlagsMethod* m = nullptr;
  std::unique_ptr<AceFileMapMem> mem;
  std::vector<std::unique_ptr<Snapshot>> records;
};

std::vector<method_test::Line> lines_of(const std::vector<Record>& records) {
  std::vector<method_test::Line> lines;
  for (size_t i = 0; i < records.size(); ++i)
    lines.push_back({records[i].text, static_cast<uint32_t>(i + 1)});
  return lines;
}

using Groups = std::set<std::pair<int, std::vector<uint32_t>>>;

Groups groups_of(DastBaseMethod& m, const std::string& query, DastOptions::Call call) {
  Groups out;
  TeraScanGraphHandle graph = m.lookup(query.c_str(), call, nullptr);
  const TeraResult* r = method_test::result_of(graph.get());
  if (!r) return out;
  for (const TeraCandGroup* g = r->groups; g; g = g->next)
    for (const TeraCand* c = g->cands; c; c = c->next) {
      const uint32_t* ids = nullptr;
      const int n = c->get(&ids);
      std::vector<uint32_t> v(ids, ids + std::max(n, 0));
      std::sort(v.begin(), v.end());
      out.insert({g->qual, v});
    }
  return out;
}

std::set<std::string> flag_names(DimeFlagsMethod& m, uint32_t entry) {
  std::set<std::string> out;
  AceAttach arena;
  for (int32_t f : m.get_flags(entry, 0, m.num_domains() - 1, nullptr))
    out.insert(m.get_item(static_cast<uint32_t>(f), &arena));
  return out;
}

constexpr DastOptions::Call kCalls[] = {DastOptions::EXACT, DastOptions::COMPLETE,
                                        DastOptions::APPROX, DastOptions::DETECT};

// `got` answers as `want` over the entries [1, end): recall, evaluation, display, flags and
// counts.
void expect_same(DimeFlagsMethod& got, DimeFlagsMethod& want, uint32_t end,
                 const flags_fixture::FieldSpec& spec, std::mt19937& rng, const std::string& what) {
  AceAttach arena;
  for (uint32_t e = 1; e < end; ++e) {
    ASSERT_EQ(flags_fixture::parts_of(got.show(e, &arena)),
              flags_fixture::parts_of(want.show(e, &arena)))
        << what << " entry " << e;
    ASSERT_EQ(flag_names(got, e), flag_names(want, e)) << what << " entry " << e;
    ASSERT_EQ(got.get_entry_length(e), want.get_entry_length(e)) << what << " entry " << e;
  }
  for (int round = 0; round < 10; ++round) {
    const std::string q = flags_fixture::random_query(rng, spec);
    for (DastOptions::Call call : kCalls) {
      ASSERT_EQ(groups_of(got, q, call), groups_of(want, q, call))
          << what << " " << q << " " << DastOptions::get_call_string(call);
      std::unique_ptr<TeraQuery, void (*)(TeraQuery*)> a(
          got.eval(call, q.c_str(), nullptr).release(), [](TeraQuery* t) {
            if (t) t->unref();
          });
      std::unique_ptr<TeraQuery, void (*)(TeraQuery*)> b(
          want.eval(call, q.c_str(), nullptr).release(), [](TeraQuery* t) {
            if (t) t->unref();
          });
      ASSERT_EQ(a == nullptr, b == nullptr) << q;
      if (a)
        for (uint32_t e = 1; e < end; ++e)
          ASSERT_EQ(a->compare(e), b->compare(e)) << what << " " << q << " entry " << e;
    }
    std::vector<int> counts(end, 0);
    for (uint32_t e = 1; e < end; ++e) counts[e] = static_cast<int>(rng() % 4) - (rng() % 5 == 0);
    ASSERT_EQ(flags_fixture::run(&got, "", DastOptions::EMPTY, counts),
              flags_fixture::run(&want, "", DastOptions::EMPTY, counts))
        << what;
    ASSERT_EQ(flags_fixture::run(&got, q.c_str(), DastOptions::APPROX, counts),
              flags_fixture::run(&want, q.c_str(), DastOptions::APPROX, counts))
        << what << " " << q;
    ASSERT_EQ(flags_fixture::run(&got, q.c_str(), DastOptions::DETECT0, counts),
              flags_fixture::run(&want, q.c_str(), DastOptions::DETECT0, counts))
        << what << " " << q;
  }
}

// Random additions (new combinations, static ones, repeats, numbers, refused unknown flags)
// answer as a field built from every record at once.
TEST(DimeFlagsInstant, AddedAnswersAsRebuilt) {
  QuietReporter quiet;
  std::mt19937 rng(1408);
  for (int round = 0; round < 4; ++round) {
    const bool configured = round % 2 == 1;
    const bool basic = round >= 2;
    const flags_fixture::FieldSpec spec = flags_fixture::random_spec(rng, configured);
    std::vector<Record> statics = covering(spec);
    for (int i = 0; i < 30; ++i) statics.push_back(flags_fixture::random_record(rng, spec));
    std::vector<method_test::Line> all = lines_of(statics);
    // A basic field's instant entries start at the record id given; others follow the build.
    const uint32_t first = static_cast<uint32_t>(statics.size()) + 1 + (basic ? 4 : 0);
    Extended x(all, configured, basic ? first : 3, basic ? 0x80 : 0);
    std::vector<Record> added;
    uint32_t entry = first;
    for (int i = 0; i < 60; ++i) {
      Record r;
      const unsigned kind = rng() % 6;
      if (kind == 0 && !added.empty())
        r = added[rng() % added.size()];  // a repeat
      else if (kind == 1)
        r = statics[rng() % statics.size()];  // a static combination
      else
        r = flags_fixture::random_record(rng, spec);
      if (rng() % 10 == 0) {
        // An unknown flag refuses the whole item; nothing is stored.
        const uint32_t rows = x.rows();
        EXPECT_EQ(x.m->add_instant_item(entry, (r.text + "&a=zz").c_str(), nullptr), -1);
        EXPECT_EQ(x.rows(), rows);
      }
      ASSERT_EQ(x.m->add_instant_item(entry, r.text.c_str(), nullptr), static_cast<int>(entry))
          << r.text;
      all.push_back({r.text, entry});
      added.push_back(r);
      ++entry;
      if (i % 20 == 19) x.publish();
    }
    x.publish();
    auto rebuilt = flags_fixture::build_lines(x.dir, all, configured, "NOT_AT_ALL");
    ASSERT_EQ(rebuilt.made, 0);
    expect_same(*x.m, *flags_fixture::flags(rebuilt), entry, spec, rng,
                std::string(configured ? "configured" : "default") + (basic ? " basic" : ""));
  }
}

// With an alias file a built entry holding a target value is found by its alias; an added
// entry must be too, in every domain layout, also after the method was saved and mapped back.
TEST(DimeFlagsInstant, AddedEntriesAreFoundByAliasesAsBuiltOnes) {
  QuietReporter quiet;
  std::mt19937 rng(1409);
  for (int round = 0; round < 2; ++round) {
    const bool configured = round == 1;
    const flags_fixture::FieldSpec spec = flags_fixture::random_spec(rng, configured);
    TempDir files;
    // Each label's v0 is also reached as "al".
    std::string text;
    for (const auto& l : spec.labels) text += l + "=v0\t" + l + "=al\n";
    text += "a=v1\ta=v0\n";  // a chain: v1 reaches v0, which reaches al only if ORed first
    const std::string extra = " -alias_file " + flags_fixture::write_file(files, "alias.txt", text);
    std::vector<Record> statics = covering(spec);
    for (int i = 0; i < 20; ++i) statics.push_back(flags_fixture::random_record(rng, spec));
    std::vector<method_test::Line> all = lines_of(statics);
    const uint32_t first = static_cast<uint32_t>(statics.size()) + 1;
    Extended x(all, configured, 3, 0, "fl", extra, /*reload=*/round == 1);
    uint32_t entry = first;
    for (int i = 0; i < 40; ++i) {
      const Record r =
          i % 4 == 0 ? statics[rng() % statics.size()] : flags_fixture::random_record(rng, spec);
      ASSERT_EQ(x.m->add_instant_item(entry, r.text.c_str(), nullptr), static_cast<int>(entry))
          << r.text;
      all.push_back({r.text, entry++});
    }
    x.publish();
    auto rebuilt = flags_fixture::build_lines(x.dir, all, configured, "NOT_AT_ALL", extra);
    ASSERT_EQ(rebuilt.made, 0);
    DimeFlagsMethod& want = *flags_fixture::flags(rebuilt);
    for (const auto& l : spec.labels)
      for (const std::string& q : {l + "=al", l + "=v0", l + "=al&" + spec.labels[0] + "=v1"})
        for (DastOptions::Call call : kCalls)
          ASSERT_EQ(groups_of(*x.m, q, call), groups_of(want, q, call))
              << q << " " << DastOptions::get_call_string(call);
    for (uint32_t e = 1; e < entry; ++e) ASSERT_EQ(flag_names(*x.m, e), flag_names(want, e)) << e;
    expect_same(*x.m, want, entry, spec, rng, configured ? "configured" : "default");
  }
}

TEST(DimeFlagsInstant, RowsOfAddedCombinations) {
  QuietReporter quiet;
  Extended x(
      method_test::numbered({"colour=red&size=L", "colour=blue&size=M&n=3", "colour=green&size=S"}),
      false, 0, 0);
  EXPECT_EQ(x.m->snapshot_len(), 1u + 3u * static_cast<uint32_t>(x.m->num_domains()));
  // numCombinations is 4: the first instant entry.
  EXPECT_EQ(x.m->instant_entries().first, 4u);
  struct Step {
    uint32_t entry;
    const char* text;
    int result;
    uint32_t rows;  // rows after the step
  };
  const Step steps[] = {
      {4, "colour=red&size=L", 4, 0},   // a static combination: attached, no row
      {5, "colour=red&size=M", 5, 1},   // new
      {6, "size=M&colour=red", 6, 1},   // the same flags: the row found again
      {6, "colour=red&size=M", -1, 1},  // entry 6 is stored already
      {3, "colour=red", -1, 1},         // below the first instant entry
      {7, "colour=purple", -1, 1},      // an unknown flag
      {7, "colour=red&n=3", 7, 2},      // a number the label holds (3 + 1 in 3 bits)
      {8, "colour=red&n=9", -1, 2},     // 10 needs a fourth bit
      {8, "colour=~red", -1, 2},        // a negated value is no stored flag
      {8, "colour=red&n=2,5", -1, 2},   // nor is a range
      {8, "colour=re", -1, 2},          // a completion is no flag of its own
      {8, "", 8, 2},                    // no labels: nothing stored
  };
  for (const Step& s : steps) {
    EXPECT_EQ(x.m->add_instant_item(s.entry, s.text, nullptr), s.result) << s.text;
    EXPECT_EQ(x.rows(), s.rows) << s.text;
  }
  x.publish();
  // Found by a recall that finds the static combination, and with the added row.
  EXPECT_EQ(groups_of(*x.m, "colour=red&size=L", DastOptions::EXACT), (Groups{{255, {1, 4}}}));
  EXPECT_EQ(groups_of(*x.m, "colour=red&size=M", DastOptions::EXACT), (Groups{{255, {5, 6}}}));
  AceAttach arena;
  EXPECT_EQ(flags_fixture::parts_of(x.m->show(7, &arena)),
            (std::set<std::string>{"colour=red", "n=3"}));
  EXPECT_EQ(x.m->match_item({static_cast<int64_t>(x.m->combination_in(0, 5))}, 2), 5);
  // Without the writer lock nothing is added.
  x.mem->unlock_writer();
  EXPECT_EQ(x.m->add_instant_item(9, "colour=red", nullptr), -1);
  EXPECT_EQ(x.rows(), 2u);
}

TEST(DimeFlagsInstant, VerboseLinesChangeNoResult) {
  QuietReporter quiet;
  Extended x(method_test::numbered({"colour=red&size=L", "colour=blue&size=M"}), false, 0, 0);
  ASSERT_EQ(x.m->add_instant_item(3, "colour=blue&size=L", nullptr), 3);
  const Groups before = groups_of(*x.m, "colour=blue&size=L", DastOptions::EXACT);
  CaptureDefault capture;
  AceTracer::set("INSTANT_UPDATE_VERBOSE", 1);
  auto r = record_of(*x.m);
  activate_whole(x.m, r.get());
  const Groups during = groups_of(*x.m, "colour=blue&size=L", DastOptions::EXACT);
  EXPECT_SETUP(x.m->release_snapshot());
  SnapshotIter it(r.get());
  EXPECT_EQ(x.m->clean_snapshot(&it), static_cast<int>(x.m->snapshot_len()));
  AceTracer::set("INSTANT_UPDATE_VERBOSE", 0);
  EXPECT_EQ(during, before);
  EXPECT_EQ(before, (Groups{{255, {3}}}));
  const std::string all = capture.all();
  for (const char* line : {"[IU_VERBOSE] Create DimeFlagsMethodExt::numItems = 1\n",
                           "[IU_VERBOSE] Activate DimeFlagsMethodExt::numItems = 1\n",
                           "[IU_VERBOSE] Release DimeFlagsMethodExt::numItems = 4294967295\n",
                           "[IU_VERBOSE] Clean DimeFlagsMethodExt::numItems = 1\n",
                           "[IU_VERBOSE] Create InstBitIndex::numEntries = 1\n",
                           "[IU_VERBOSE] Activate InstBitIndex::numEntries = 1\n",
                           "[IU_VERBOSE] Release InstBitIndex::numEntries = 4294967295\n",
                           "[IU_VERBOSE] Clean InstBitIndex::numEntries = 1\n"})
    EXPECT_NE(all.find(line), std::string::npos) << line << all;
}

TEST(DimeFlagsInstant, ExtensionStatesAndFailures) {
  QuietReporter quiet;
  auto b = method_test::build("flags", "", nullptr, method_test::numbered({"a=x&b=y"}));
  DimeFlagsMethod* m = flags_fixture::flags(b);
  CaptureDefault capture;
  EXPECT_EQ(m->set_instant_enabled(true), -1);
  EXPECT_NE(capture.all().find("Flags method has no instant extension.\n"), std::string::npos);
  EXPECT_EQ(m->add_instant_item(5, "a=x", nullptr), -1);
  EXPECT_EQ(m->snapshot_len(), 0u);
  // An extension attached to another memory's items is refused.
  TempDir dir;
  AceFileMapMem other(dir.file("other").c_str(), 1u << 16);
  auto* item = other.create_item<InstBitShared>();
  ASSERT_NE(item, nullptr);
  ASSERT_EQ(other.commit(), 0);
  AceFileMapMem again(dir.file("other").c_str(), 1u << 16);
  ASSERT_EQ(again.attached(), 1u);
  ASSERT_EQ(m->instant_extend(&again, 0, 0), 0);
  EXPECT_EQ(m->instant_ext_load(), -1);
}

// A reader in another process sees an item only once a snapshot that covers it is active.
TEST(DimeFlagsInstant, ReadersInOtherProcessesSeeBySnapshot) {
  QuietReporter quiet;
  const auto lines = method_test::numbered({"colour=red&size=L", "colour=blue&size=M"});
  Extended x(lines, false, 0, 0, "proc");
  ASSERT_EQ(x.m->add_instant_item(3, "colour=blue&size=L", nullptr), 3);
  auto first = record_of(*x.m);
  ChildProcess child([&](ChildProcess& self) {
    QuietReporter q;
    auto b = flags_fixture::build_lines(x.dir, lines, false, "NOT_AT_ALL");
    DimeFlagsMethod* m = flags_fixture::flags(b);
    AceFileMapMem mem(x.dir.file("proc").c_str(), 1u << 18);
    if (m->instant_extend(&mem, 0, 0) != 0 || m->instant_ext_load() != 0 || mem.commit() != 0 ||
        m->set_instant_enabled(true) != 0)
      return 1;
    activate_whole(m, first.get());
    if (groups_of(*m, "colour=blue&size=L", DastOptions::EXACT) != Groups{{255, {3}}}) return 2;
    self.signal_parent();
    if (!self.wait_for_parent()) return 3;
    // Entry 4 came after this snapshot: not found, not counted, not shown.
    AceAttach arena;
    if (groups_of(*m, "colour=red&size=M", DastOptions::EXACT) != Groups{}) return 4;
    if (const char* shown = m->show(4, &arena); shown && *shown) return 5;
    if (flags_fixture::run(m, "", DastOptions::EMPTY, {0, 1, 1, 1, 1}).at("size=M") != 1) return 6;
    EXPECT_SETUP(m->release_snapshot());
    if (groups_of(*m, "colour=red&size=M", DastOptions::EXACT) != Groups{{255, {4}}}) return 7;
    if (flags_fixture::run(m, "", DastOptions::EMPTY, {0, 1, 1, 1, 1}).at("size=M") != 2) return 8;
    return 0;
  });
  ASSERT_TRUE(child.wait_for_child());
  ASSERT_EQ(x.m->add_instant_item(4, "colour=red&size=M", nullptr), 4);
  child.signal_child();
  EXPECT_EQ(child.wait(), 0);
}

// Two processes adding under the writer lock: every item once, and one row per combination.
TEST(DimeFlagsInstant, TwoWritersAddEveryItemOnce) {
  QuietReporter quiet;
  const auto lines = method_test::numbered({"a=v0&b=v0", "a=v1&b=v1"});
  std::vector<std::string> texts;
  for (int i = 0; i < 16; ++i)
    texts.push_back("a=v" + std::to_string(i % 2) + "&b=v" + std::to_string(i / 2 % 2) +
                    (i >= 4 ? "&c=v" + std::to_string(i % 3) : ""));
  std::vector<method_test::Line> all = lines;
  all.push_back({"c=v0,v1,v2", 3});
  Extended x(all, false, 0, 0, "two");
  x.mem->unlock_writer();
  constexpr int kEach = 10000;
  auto writer = [&](int which) {
    auto b = flags_fixture::build_lines(x.dir, all, false, "NOT_AT_ALL");
    DimeFlagsMethod* m = flags_fixture::flags(b);
    AceFileMapMem mem(x.dir.file("two").c_str(), 1u << 18);
    if (m->instant_extend(&mem, 0, 0) != 0 || m->instant_ext_load() != 0 || mem.commit() != 0 ||
        m->set_instant_enabled(true) != 0)
      return 1;
    for (int i = 0; i < kEach; ++i) {
      AceFileMapWriterLock lock(&mem);
      if (lock.status() != 0) return 2;
      const uint32_t e = 4 + 2 * static_cast<uint32_t>(i) + static_cast<uint32_t>(which);
      if (m->add_instant_item(e, texts[static_cast<size_t>(i) % texts.size()].c_str(), nullptr) !=
          static_cast<int>(e))
        return 3;
    }
    return 0;
  };
  ChildProcess one([&](ChildProcess&) { return writer(0); });
  ChildProcess two([&](ChildProcess&) { return writer(1); });
  EXPECT_EQ(one.wait(), 0);
  EXPECT_EQ(two.wait(), 0);
  // Every entry once with its flags; no combination has two rows.
  const uint32_t end = 4 + 2 * kEach;
  EXPECT_EQ(x.m->instant_entries().second, end);
  std::set<std::vector<int>> row_flags;
  const FlagsDomain& dom = *x.m->domain(0);
  std::vector<int> f;
  for (uint32_t r = 0; r < dom.ext->bits().live_rows(); ++r) {
    dom.ext->bits().get_flags(r, &f, 0);
    EXPECT_TRUE(row_flags.insert(f).second) << "row " << r << " twice";
  }
  AceAttach arena;
  for (uint32_t e = 4; e < end; e += 97) {
    const int i = static_cast<int>((e - 4) / 2);
    EXPECT_EQ(flags_fixture::parts_of(x.m->show(e, &arena)),
              flags_fixture::parts_of(texts[static_cast<size_t>(i) % texts.size()].c_str()))
        << e;
  }
  std::vector<int> counts(end, 1);
  const auto c = flags_fixture::run(x.m, "", DastOptions::EMPTY, counts);
  // Entries 4.. carry "a" once each, plus the two static records.
  EXPECT_EQ(c.at("a=v0") + c.at("a=v1"), 2 + 2 * kEach);
}

// A writer killed while adding leaves readers on whole rows only.
TEST(DimeFlagsInstant, KilledWriterLeavesNoTornRow) {
  QuietReporter quiet;
  const auto lines = method_test::numbered({"a=v0&b=v0", "a=v1&b=v1&c=v0", "c=v1,v2&d=v0,v1"});
  Extended x(lines, false, 0, 0, "kill");
  x.mem->unlock_writer();
  ChildProcess child([&](ChildProcess& self) {
    auto b = flags_fixture::build_lines(x.dir, lines, false, "NOT_AT_ALL");
    DimeFlagsMethod* m = flags_fixture::flags(b);
    AceFileMapMem mem(x.dir.file("kill").c_str(), 1u << 18);
    if (m->instant_extend(&mem, 0, 0) != 0 || m->instant_ext_load() != 0 || mem.commit() != 0 ||
        m->set_instant_enabled(true) != 0)
      return 1;
    AceFileMapWriterLock lock(&mem);
    self.signal_parent();
    // Every added item makes a new row: a,b and c,d in all combinations of their values.
    for (uint32_t i = 0;; ++i) {
      // Two bits a label: none, v0, v1 or both.
      std::string t;
      const char* choice[] = {"", "v0", "v1", "v0,v1"};
      for (int l = 0; l < 4; ++l)
        if (const unsigned k = (i >> (2 * l)) & 3)
          t += std::string(t.empty() ? "" : "&") + "abcd"[l] + "=" + choice[k];
      if (t.empty()) t = "d=v0";
      EXPECT_SETUP(m->add_instant_item(4 + i, t.c_str(), nullptr));
    }
    return 0;
  });
  ASSERT_TRUE(child.wait_for_child());
  usleep(20000);
  child.kill();
  // The lock died with the writer; every visible row's flags are those of an item that names
  // exactly them.
  ASSERT_EQ(x.mem->lock_writer(), 0);
  const FlagsDomain& dom = *x.m->domain(0);
  const uint32_t rows = dom.ext->bits().live_rows();
  AceAttach arena;
  std::vector<int> f;
  for (uint32_t r = 0; r < rows; ++r) {
    dom.ext->bits().get_flags(r, &f, dom.offset);
    std::set<std::string> names;
    for (int id : f) names.insert(x.m->get_item(static_cast<uint32_t>(id), &arena));
    EXPECT_EQ(dom.ext->bits().row_length(r), static_cast<int>(std::set<char>([&] {
                                                                std::set<char> labels;
                                                                for (const auto& n : names)
                                                                  labels.insert(n[0]);
                                                                return labels;
                                                              }())
                                                                  .size()))
        << r;
  }
  // The next writer goes on where the dead one stopped.
  const auto [first, end] = x.m->instant_entries();
  EXPECT_EQ(x.m->add_instant_item(end + 1000, "a=v0&b=v1&c=v1&d=v1", nullptr),
            static_cast<int>(end + 1000));
  EXPECT_GE(end, first);
}

}  // namespace
