// The DATE method's instant update: dates added at run time into shared memory, their entries
// and records, the writer lock, snapshots across processes, and a method that took random
// additions answering as the method built with them.

#include "kernel/dime/date/dime_date_extension.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_file_map_mem.h"
#include "kernel/ace/ace_snapshot.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/records/dast_info_list.h"
#include "kernel/dime/date/dime_date_method.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "testing/built_base.h"
#include "testing/capture_reporter.h"
#include "testing/child_process.h"
#include "testing/date_fixture.h"
#include "testing/method_driver.h"
#include "testing/quiet_reporter.h"
#include "testing/snapshot_record.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"

namespace {

using method_test::Cand;
using method_test::Found;
using method_test::Line;

// Gives null when the method is not a DATE method, because the cast is checked at run time.
DimeDateMethod* as_date(DastBaseMethod* m) {
  return dynamic_cast<DimeDateMethod*>(m);
}

// Every candidate of a lookup's first result as (text, quality, ids), in result order.
struct Raw {
  // Empty when the candidate carries no string.
  std::string text;
  int quality;
  std::vector<uint32_t> ids;
};
// Keeps candidates with equal text apart, where the Found map used elsewhere has one slot per
// text. That is what lets a test see the static and the instant candidate of one date side by
// side.
std::vector<Raw> raw(DastBaseMethod& m, const char* query, DastOptions::Call call) {
  TeraScanGraphHandle graph = m.lookup(query, call, nullptr);
  std::vector<Raw> out;
  const TeraResult* r = method_test::result_of(graph.get());
  // A lookup without a result leaves r null, so the loop is skipped and the list comes back empty.
  for (const TeraCandGroup* g = r ? r->groups : nullptr; g; g = g->next)
    for (const TeraCand* c = g->cands; c; c = c->next) {
      const uint32_t* ids = nullptr;
      // get points ids at the candidate's list and returns its length; the ids are copied at once
      // because the graph that holds the result goes away on return.
      const int n = c->get(&ids);
      out.push_back({c->string ? c->string : "", g->qual, std::vector<uint32_t>(ids, ids + n)});
    }
  return out;
}

// Records are numbered from 1 in this order, and tests rely on it: 05.03.2001 is record 1, "2001"
// is record 4 and "hello" is record 6.
const std::vector<std::string> kStatic = {"05.03.2001", "01.03.2001", "17.08.1999", "2001",
                                          "03.2001",    "hello",      "24.12.2010"};

// A DATE method in OFFICIAL_EUR built from records 1..n, extended over a fresh shared memory
// whose first instant id is `first`, enabled; the writer lock held when `writer` is set.
struct Extended {
  // The static records must stay below `first`, so that an id of 100 or more marks an added
  // record.
  explicit Extended(bool writer = true, const std::vector<std::string>& values = kStatic,
                    const char* recall = "-min_value 0 -num_cands 100000",
                    const std::string& build = "-mode OFFICIAL_EUR", uint32_t first = 100)
      : Extended(method_test::numbered(values), writer, recall, build, first) {}
  // The order matters: the method is built, extended over the memory, the extension's structures
  // are created and committed, and only then are instant answers enabled.
  Extended(const std::vector<Line>& lines, bool writer, const char* recall,
           const std::string& build, uint32_t first) {
    built = method_test::build("date", build.c_str(), recall, lines,
                               DastDetectorInterface::kKeepStrings);
    method = as_date(built.method.get());
    // Processes that attach later open the same file name with the same size of 1 MiB.
    mem = std::make_unique<AceFileMapMem>(dir.file("date").c_str(), 1u << 20);
    EXPECT_EQ(method->instant_extend(mem.get(), first, DastDetectorInterface::kKeepStrings), 0);
    method->instant_ext_create();
    EXPECT_EQ(mem->commit(), 0);
    // Taken once and kept, so a test can add items without locking; tests that pass writer=false
    // lock for themselves.
    if (writer) EXPECT_EQ(mem->lock_writer(), 0);
    EXPECT_EQ(method->set_instant_enabled(true), 0);
    // Taken from the method after it is extended; it gives the tests direct access to the stored
    // values and their hit lists.
    ext = dynamic_cast<DimeDateInstantExt*>(method->extension);
  }
  // Takes a snapshot of everything added so far and activates it, so lookups cover those values.
  // Additions made after this call need another snapshot to be seen.
  void publish() {
    records.push_back(record_of(*method));
    EXPECT_GE(activate(method, records.back().get()), 0);
  }

  // Declared first and so destroyed last, after mem, whose file lies in this directory.
  TempDir dir;
  method_test::Built built;
  // Borrowed from built, which owns the method.
  DimeDateMethod* method = nullptr;
  std::unique_ptr<AceFileMapMem> mem;
  DimeDateInstantExt* ext = nullptr;
  // Keeps each activated record alive as long as the fixture.
  std::vector<std::unique_ptr<Snapshot>> records;
};

// The record ids stored for one added value. The index counts added values from 0, unlike item
// numbers, which start after the static entries. The ids are copied out because the arena ends
// with the function.
std::vector<uint32_t> hits_of(DimeDateInstantExt* ext, uint32_t index) {
  AceAttach arena;
  uint32_t* ids = nullptr;
  const int n = ext->hits().get_forward(index, &ids, &arena);
  return n > 0 && ids ? std::vector<uint32_t>(ids, ids + n) : std::vector<uint32_t>{};
}

// Follows four additions through the stored values, the lookup, the record and item calls and the
// string search. A text that is no date is still accepted and returns its id, but it adds no date
// value.
TEST(DimeDateExtension, TwoSpellingsOfOneDateShareOneValue) {
  Extended x;
  ASSERT_NE(x.ext, nullptr);
  ASSERT_EQ(x.method->add_instant_item(100, "05.03.2001", nullptr), 100);
  ASSERT_EQ(x.method->add_instant_item(103, "5.3.2001", nullptr), 103);
  ASSERT_EQ(x.method->add_instant_item(104, "hello", nullptr), 104);
  ASSERT_EQ(x.method->add_instant_item(105, "", nullptr), 105);
  // Four additions leave one value: the two spellings share it, and "hello" and the empty text add
  // none.
  EXPECT_EQ(x.ext->values().count(), 1u);
  EXPECT_EQ(x.ext->values().get(0), date_test::code_of(5, 3, 2001));
  EXPECT_EQ(hits_of(x.ext, 0), (std::vector<uint32_t>{100, 103}));
  x.publish();

  // The date stored statically and instantly: one candidate from each part.
  std::vector<Raw> exact = raw(*x.method, "05.03.2001", DastOptions::EXACT);
  // The results are sorted before comparing, so the test does not depend on which part answers
  // first.
  std::vector<std::vector<uint32_t>> parts;
  for (const Raw& r : exact)
    if (r.text == "5.3.2001") parts.push_back(r.ids);
  std::sort(parts.begin(), parts.end());
  EXPECT_EQ(parts, (std::vector<std::vector<uint32_t>>{{1}, {100, 103}}));

  // Records and entries.
  AceAttach arena;
  EXPECT_EQ(x.method->get_date(100), date_test::code_of(5, 3, 2001));
  EXPECT_EQ(x.method->get_date(104), -1);
  // Record 101 lies in the gap between the added ids 100 and 103 and answers like a record without
  // a date.
  EXPECT_EQ(x.method->get_date(101), -1);
  EXPECT_STREQ(x.method->show(103, &arena), "5.3.2001");
  EXPECT_EQ(x.method->show(104, &arena), nullptr);
  uint32_t* items = nullptr;
  ASSERT_EQ(x.method->get_items(103, &items, &arena), 1);
  // Item numbers run on from the static entries, so the first added value has number num_entries()
  // + 0.
  EXPECT_EQ(items[0], static_cast<uint32_t>(x.method->num_entries()));
  EXPECT_STREQ(x.method->get_item(items[0], &arena), "5.3.2001");
  EXPECT_EQ(x.method->get_items(104, &items, &arena), 0);
  EXPECT_EQ(x.method->get_num_items(), x.method->num_entries() + 1);
  // One past the last item gives an empty string, not null.
  EXPECT_STREQ(x.method->get_item(static_cast<uint32_t>(x.method->num_entries() + 1), &arena), "");
  // The texts, for string recall.
  ASSERT_EQ(x.method->configure_recall_options("-smth STRING"), 0);
  const Found strings = method_test::lookup(*x.method, "hello", DastOptions::EXACT);
  ASSERT_TRUE(strings.count("HELLO")) << strings.size();
  EXPECT_EQ(strings.at("HELLO").ids, (std::vector<uint32_t>{6, 104}));
}

// An added value with a signed number is no date, as it is none at build.
TEST(DimeDateExtension, SignedNumbersAreNoDatesAsAtBuild) {
  Extended x;
  ASSERT_NE(x.ext, nullptr);
  ASSERT_EQ(x.method->add_instant_item(100, "1.-1.2001", nullptr), 100);  // "%d": the year 2001
  ASSERT_EQ(x.method->add_instant_item(101, "-5.3.2001", nullptr), 101);  // March 2001
  ASSERT_EQ(x.method->add_instant_item(102, "05.03.2001", nullptr), 102);
  // Three additions but one value, so neither signed text was stored as a date.
  EXPECT_EQ(x.ext->values().count(), 1u);
  x.publish();
  EXPECT_EQ(x.method->get_date(100), -1);
  EXPECT_EQ(x.method->get_date(101), -1);
  EXPECT_EQ(x.method->get_date(102), date_test::code_of(5, 3, 2001));
  const Found year = method_test::lookup(*x.method, "2001", DastOptions::APPROX);
  ASSERT_TRUE(year.count("2001"));
  // Only static record 4 may answer. Had "1.-1.2001" been taken for the year 2001, record 100
  // would be listed here as well.
  EXPECT_EQ(year.at("2001").ids, (std::vector<uint32_t>{4}));
}

// With the default options a date 65 days away scores 190, in either part; a range scores the
// dates below it by their distance, as the static search does.
TEST(DimeDateExtension, InstantDatesScoreAsStaticOnes) {
  // From 01.03.2001 to 05.05.2001 is 31 + 30 + 4 = 65 days, the distance whose score of 190 is
  // checked. The other two values lie on either side of the query ranges.
  const std::vector<std::string> values = {"05.05.2001", "20.01.2001", "30.06.2001"};
  method_test::Built built =
      method_test::build("date", "-mode OFFICIAL_EUR", nullptr, method_test::numbered(values),
                         DastDetectorInterface::kKeepStrings);
  const Found ref = method_test::lookup(*built.method, "01.03.2001", DastOptions::APPROX);
  ASSERT_TRUE(ref.count("5.5.2001"));
  EXPECT_EQ(ref.at("5.5.2001").quality, 190);

  // The same three values now come in as additions, over a static part with one unrelated date.
  Extended x(true, {"24.12.2010"}, nullptr);
  for (uint32_t i = 0; i < values.size(); ++i)
    ASSERT_GE(x.method->add_instant_item(100 + i, values[i].c_str(), nullptr), 0);
  x.publish();
  const Found got = method_test::lookup(*x.method, "01.03.2001", DastOptions::APPROX);
  ASSERT_TRUE(got.count("5.5.2001"));
  EXPECT_EQ(got.at("5.5.2001").quality, 190);
  // The second range is the first with its ends exchanged, and the third lies between the values
  // 05.05.2001 and 30.06.2001.
  for (const char* range :
       {"01.02.2001;01.03.2001", "01.03.2001;01.02.2001", "01.06.2001;02.06.2001"}) {
    Found a = method_test::lookup(*built.method, range, DastOptions::APPROX);
    Found b = method_test::lookup(*x.method, range, DastOptions::APPROX);
    for (auto& [text, cand] : b)
      for (uint32_t& id : cand.ids) id = id - 100 + 1;
    // The reference method has no such date, so the extra static candidate has to go before the
    // maps are compared.
    b.erase("24.12.2010");
    EXPECT_FALSE(b.empty()) << range;
    EXPECT_EQ(b, a) << range;
    // 20.01.2001 lies below the range: not a perfect hit.
    if (b.count("20.1.2001")) {
      // 20.01.2001 is 12 days before the range that starts at 01.02.2001, so it may be found but
      // must score less than the full 255.
      EXPECT_LT(b.at("20.1.2001").quality, 255) << range;
    }
  }
}

TEST(DimeDateExtension, RefusalsLeaveTheMethodAsItWas) {
  {
    std::unique_ptr<DastBaseMethod> m(MagicConstructor<DastBaseMethod>::create("date"));
    CaptureDefault rep;
    // This method was created without instant_extend, so enabling has nothing to work on: it must
    // return -1, say why, and leave the flag off.
    EXPECT_EQ(m->set_instant_enabled(true), -1);
    EXPECT_NE(rep.all().find("Date method has no instant extension.\n"), std::string::npos)
        << rep.all();
    EXPECT_FALSE(as_date(m.get())->instant_enabled());
  }
  {
    // Appends need the writer lock.
    Extended x(/*writer=*/false);
    QuietReporter quiet;
    EXPECT_EQ(x.method->add_instant_item(100, "05.03.2001", nullptr), -1);
    // The refused addition must not leave a half-stored value behind; once the lock is held, the
    // same id and text are accepted.
    EXPECT_EQ(x.ext->values().count(), 0u);
    ASSERT_EQ(x.mem->lock_writer(), 0);
    EXPECT_EQ(x.method->add_instant_item(100, "05.03.2001", nullptr), 100);
  }
  {
    // Attaching to a memory that holds no extension fails and drops the extension.
    TempDir dir;
    method_test::Built b = method_test::build("date", "", nullptr, method_test::numbered({"2001"}));
    AceFileMapMem mem(dir.file("empty").c_str(), 1u << 16);
    QuietReporter quiet;
    // Extending succeeds even over an empty memory; it is the load that finds no extension there.
    ASSERT_EQ(b.method->instant_extend(&mem, 5, 0), 0);
    EXPECT_LT(b.method->instant_ext_load(), 0);
    EXPECT_EQ(as_date(b.method.get())->extension, nullptr);
    EXPECT_EQ(b.method->set_instant_enabled(true), -1);
    // The single static entry still answers after the failed load.
    EXPECT_EQ(b.method->get_num_items(), 1);
  }
}

// Readers see what their snapshot covers; the trace lines change nothing.
TEST(DimeDateExtension, SnapshotsHideLaterValues) {
  Extended x;
  ASSERT_EQ(x.method->add_instant_item(100, "01.01.2002", nullptr), 100);
  // Taken between the two additions, so it covers the first value and not the second.
  const std::unique_ptr<Snapshot> first = record_of(*x.method);
  ASSERT_EQ(x.method->add_instant_item(101, "02.01.2002", nullptr), 101);
  const int n = x.method->num_entries();
  EXPECT_EQ(x.method->get_num_items(), n + 2);  // no snapshot: every published value
  std::string trace;
  Found covered, everything;
  // The same steps run silently and then with tracing. The first pass stores its results in
  // covered and everything, and the second compares against them.
  for (int verbose : {0, 1}) {
    AceTracer::set("INSTANT_UPDATE_VERBOSE", verbose);
    CaptureDefault rep;
    ASSERT_GE(activate(x.method, first.get()), 0);
    // With the first snapshot active the count falls from n + 2 to n + 1, and record 101 answers
    // as if it had not been added.
    EXPECT_EQ(x.method->get_num_items(), n + 1);
    EXPECT_EQ(x.method->get_date(101), -1);
    const Found a = method_test::lookup(*x.method, "01.01.2002", DastOptions::APPROX);
    EXPECT_TRUE(a.count("1.1.2002"));
    EXPECT_FALSE(a.count("2.1.2002"));
    ASSERT_EQ(x.method->release_snapshot(), 0);
    // With the snapshot released, the lookup reaches the later value again.
    const Found b = method_test::lookup(*x.method, "01.01.2002", DastOptions::APPROX);
    EXPECT_TRUE(b.count("2.1.2002"));
    const std::unique_ptr<Snapshot> second = record_of(*x.method);
    // Cleaning reads the record from its start through a new iterator, and its trace line reports
    // the 2 values that this record covers.
    SnapshotIter it(second.get());
    EXPECT_GE(x.method->clean_snapshot(&it), 0);
    // The switch is set through a static call and outlives the pass, so it is turned off here.
    AceTracer::set("INSTANT_UPDATE_VERBOSE", 0);
    if (verbose) {
      trace = rep.all();
      EXPECT_EQ(a, covered);
      EXPECT_EQ(b, everything);
    } else {
      EXPECT_EQ(rep.all().find("[IU_VERBOSE]"), std::string::npos);
      covered = a;
      everything = b;
    }
  }
  // The numbers are counts of values: 1 for the snapshot taken after one addition, 2 for the one
  // taken after both.
  for (const char* line : {"[IU_VERBOSE] Activate DimeDateMethodExt::valueLimitTo = 1",
                           "[IU_VERBOSE] Release DimeDateMethodExt::valueLimitTo = 1",
                           "[IU_VERBOSE] Create DimeDateMethodExt::valueLimitTo = 2",
                           "[IU_VERBOSE] Clean DimeDateMethodExt::valueLimitTo = 2"})
    EXPECT_NE(trace.find(line), std::string::npos) << line << "\n" << trace;
}

// A snapshot word from shared memory never lets a reader past the published values.
TEST(DimeDateExtension, DamagedSnapshotCountIsBounded) {
  Extended x;
  ASSERT_EQ(x.method->add_instant_item(100, "01.01.2002", nullptr), 100);
  std::unique_ptr<Snapshot> r = record_of(*x.method);
  // Far more values than exist: the reader must be held to the one that was published.
  r->items[0] = 0x7ffffff0u;
  ASSERT_GE(activate(x.method, r.get()), 0);
  EXPECT_EQ(x.ext->get_num_items(), 1);
  // Read as a signed 32-bit number this is -16, and the count must come out as 0, not negative.
  r->items[0] = 0xfffffff0u;
  ASSERT_GE(activate(x.method, r.get()), 0);
  EXPECT_EQ(x.ext->get_num_items(), 0);
  AceAttach arena;
  // With the damaged record still active, an item number past the end gives an empty text.
  EXPECT_STREQ(x.method->get_item(static_cast<uint32_t>(x.method->num_entries() + 5), &arena), "");
}

// Another process sees an added date once it activates a snapshot that covers it.
TEST(DimeDateExtension, ForkedReaderSeesWhatItsSnapshotCovers) {
  Extended x;
  ASSERT_EQ(x.method->add_instant_item(100, "11.11.2011", nullptr), 100);
  const std::unique_ptr<Snapshot> first = record_of(*x.method);
  ASSERT_EQ(x.method->add_instant_item(101, "12.12.2012", nullptr), 101);
  const std::unique_ptr<Snapshot> second = record_of(*x.method);
  const std::string path = x.dir.file("date");
  ChildProcess child([&](ChildProcess&) {
    QuietReporter quiet;
    // The child builds its own static part from the same values and mode; only the additions come
    // through the shared file.
    auto built =
        method_test::build("date", "-mode OFFICIAL_EUR", "-min_value 0 -num_cands 1000",
                           method_test::numbered(kStatic), DastDetectorInterface::kKeepStrings);
    AceFileMapMem mem(path.c_str(), 1u << 20);
    if (!mem.attached()) return 1;
    DastBaseMethod* m = built.method.get();
    // The child loads the extension that the parent created, where the fixture calls
    // instant_ext_create. The first id of 100 must match the parent's.
    if (m->instant_extend(&mem, 100, DastDetectorInterface::kKeepStrings) != 0 ||
        m->instant_ext_load() != 0 || mem.commit() != 0 || m->set_instant_enabled(true) != 0)
      return 2;
    // Looks for the record id among the ids of every candidate, so a hit from the static part does
    // not count.
    auto found = [&](const char* query, uint32_t record) {
      for (const auto& [text, cand] : method_test::lookup(*m, query, DastOptions::EXACT))
        if (std::count(cand.ids.begin(), cand.ids.end(), record)) return true;
      return false;
    };
    // A record whose words are all 0 covers no added values, although both dates are already in
    // the memory.
    const std::unique_ptr<Snapshot> none = std::make_unique<Snapshot>(m->snapshot_len());
    {
      SnapshotIter it(none.get());
      for (uint32_t i = 0; i < m->snapshot_len(); ++i) it.append(0);
    }
    if (activate(m, none.get()) < 0) return 3;
    if (found("11.11.2011", 100)) return 4;
    // The active snapshot is released before the next one is activated.
    if (m->release_snapshot() != 0 || activate(m, first.get()) < 0) return 5;
    if (!found("11.11.2011", 100) || found("12.12.2012", 101)) return 6;
    if (m->release_snapshot() != 0 || activate(m, second.get()) < 0) return 7;
    if (!found("12.12.2012", 101) || !found("11.11.2011", 100)) return 8;
    return 0;
  });
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.wait(), 0);
}

// Two processes adding the same new date at once, under the writer lock: one value.
TEST(DimeDateExtension, TwoProcessesAddingOneDateGiveOneValue) {
  // The parent must not hold the writer lock, or the two children could not take it.
  Extended x(/*writer=*/false);
  const std::string path = x.dir.file("date");
  // Makes the body of one child from a first record id and a spelling of the date. Return codes 1
  // to 4 tell attaching, the handshake, locking and adding apart.
  auto writer = [&path](uint32_t record, const char* text) {
    return [&path, record, text](ChildProcess& self) {
      QuietReporter quiet;
      auto built =
          method_test::build("date", "-mode OFFICIAL_EUR", nullptr, method_test::numbered({"1999"}),
                             DastDetectorInterface::kKeepStrings);
      AceFileMapMem mem(path.c_str(), 1u << 20);
      DastBaseMethod* m = built.method.get();
      if (m->instant_extend(&mem, 100, DastDetectorInterface::kKeepStrings) != 0 ||
          m->instant_ext_load() != 0 || mem.commit() != 0)
        return 1;
      // Each child reports that it is attached and then waits. The parent releases both after
      // hearing from both, so building the methods does not keep their additions from overlapping.
      self.signal_parent();
      if (!self.wait_for_parent()) return 2;
      int rc = 0;
      for (int k = 0; k < 20 && rc >= 0; ++k) {
        // The lock is taken and given back for each addition, which lets the two processes take
        // turns within the loop.
        if (mem.lock_writer() != 0) return 3;
        // Steps of 2 keep the ids apart: one child adds 100, 102 to 138, the other 101, 103 to
        // 139.
        rc = m->add_instant_item(record + 2 * k, text, nullptr);
        mem.unlock_writer();
      }
      return rc >= 0 ? 0 : 4;
    };
  };
  ChildProcess a(writer(100, "07.07.2007")), b(writer(101, "7.7.2007"));
  ASSERT_TRUE(a.wait_for_child());
  ASSERT_TRUE(b.wait_for_child());
  a.signal_child();
  b.signal_child();
  EXPECT_EQ(a.wait(), 0);
  EXPECT_EQ(b.wait(), 0);
  // The parent reads the result through its own mapping: both spellings ended in one value.
  ASSERT_EQ(x.ext->values().count(), 1u);
  EXPECT_EQ(x.ext->values().get(0), date_test::code_of(7, 7, 2007));
  std::vector<uint32_t> ids = hits_of(x.ext, 0);
  EXPECT_EQ(ids.size(), 40u);
  // Two times 20 additions must give 40 ids with no repeats, so no addition was lost or entered
  // twice.
  EXPECT_EQ(std::set<uint32_t>(ids.begin(), ids.end()).size(), 40u);
}

// --- a method that took additions answers as the method built with them -----------------------

constexpr const char kDatesFile[] =
    "today|now\t<DAY>\nyesterday\t<DAY-1>\nlast month\t<MONTH-1>\nthis week\t<DAY-7>;<DAY>\n";

// Draws from 6 days, 4 months and 3 years, 72 full dates in all, so that spellings of one date
// meet often. The forms mix full dates, a short year, year first, month and year, a year alone and
// texts that are no date.
std::string random_value(std::mt19937& rng, const std::vector<Line>& before) {
  const int d = 1 + static_cast<int>(rng() % 6), m = 1 + static_cast<int>(rng() % 4),
            y = 2000 + static_cast<int>(rng() % 3);
  char text[64];
  switch (rng() % 10) {
    case 0:
      std::snprintf(text, sizeof text, "%d.%d.%d", d, m, y);
      break;
    case 1:
      std::snprintf(text, sizeof text, "%d.%d.%02d", d, m, y % 100);
      // The year loses its century, so 2001 is written as "01".
      break;
    case 2:
      std::snprintf(text, sizeof text, "%04d-%02d-%02d", y, m, d);
      break;
    case 3:
      std::snprintf(text, sizeof text, "%02d.%04d", m, y);
      break;
    case 4:
      std::snprintf(text, sizeof text, "%d", y);
      break;
    case 5:
      return rng() % 2 ? "hello" : "n/a";
    case 6:
      // Repeats an earlier value exactly; with nothing to repeat it falls through to the plain
      // full date.
      if (!before.empty()) return before[rng() % before.size()].text;
      [[fallthrough]];
    default:
      std::snprintf(text, sizeof text, "%02d.%02d.%d", d, m, y);
      break;
  }
  return text;
}

// Changes at most one character: a third of the draws put a digit in its place, a third drop it,
// and the rest leave the text whole so exact queries occur too.
std::string misspelt(std::mt19937& rng, std::string s) {
  // Needed because the position is drawn modulo the length, which must not be 0.
  if (s.empty()) return s;
  const size_t p = rng() % s.size();
  switch (rng() % 3) {
    case 0:
      s[p] = static_cast<char>('0' + rng() % 10);
      break;
    case 1:
      s.erase(p, 1);
      break;
    default:
      break;
  }
  return s;
}

// Collects the results of all edges of the scan graph, keyed by the piece of text each edge
// matched, so that two methods can be compared over a whole sentence.
std::map<std::string, Found> every_edge(DastBaseMethod& m, const char* query,
                                        DastOptions::Call call) {
  TeraScanGraphHandle graph = m.lookup(query, call, nullptr);
  std::map<std::string, Found> out;
  for (int i = 0; graph && i < graph->get_num_nodes(); ++i)
    for (const TeraScanGraph::Edge* e = graph->get_node(i)->edges; e; e = e->next)
      if (const TeraResult* r = e->get_result()) {
        Found& f = out[r->query_string ? r->query_string : ""];
        // Edges with the same matched text share one entry: the best quality is kept, and the ids
        // are joined and sorted so the order of edges does not matter. Repeated ids stay, so a
        // difference in their number still shows.
        for (const auto& [text, cand] : method_test::found_of(r)) {
          Cand& slot = f[text];
          slot.quality = std::max(slot.quality, cand.quality);
          slot.ids.insert(slot.ids.end(), cand.ids.begin(), cand.ids.end());
          std::sort(slot.ids.begin(), slot.ids.end());
        }
      }
  return out;
}

// Each round builds a method from 25 records, adds 40 more at run time, and builds a second method
// from all 65. Both are then asked the same queries under the same recall options, and the answers
// must be equal in text, quality and ids.
TEST(DimeDateExtension, InstantAdditionsAnswerAsTheRebuiltMethod) {
  QuietReporter quiet;
  TempDir files;
  const std::string dates = files.file("dates.txt");
  std::ofstream(dates) << kDatesFile;
  const std::string build = "-mode OFFICIAL_EUR -dates_file " + dates;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    date_test::ScopedZone tz(date_test::kZones[round % 2]);
    // Fixes the day that "yesterday" and the other phrases in the dates file count from: with
    // 2001-03-05, "this week" runs from 26 February to 5 March 2001. It is set through a static
    // call and so applies to both methods.
    ASSERT_EQ(DimeDateMethod::set_ref_date("2001-03-05", nullptr), 0);
    // A fixed seed per round makes a failure repeatable.
    std::mt19937 rng(1109 + round);
    std::vector<Line> statics, added;
    for (uint32_t id = 1; id <= 25; ++id) statics.push_back({random_value(rng, statics), id});
    Extended x(statics, true, "-min_value 0 -num_cands 100000", build, 100);
    std::vector<Line> all = statics;
    uint32_t id = 100;
    for (int i = 0; i < 40; ++i) {
      // Advances by 1 to 3, so some ids between the added records belong to no record.
      id += 1 + static_cast<uint32_t>(rng() % 3);  // gaps
      // Drawing from all earlier values lets an addition repeat a static one, which puts the same
      // date into both parts.
      added.push_back({random_value(rng, all), id});
      all.push_back(added.back());
      ASSERT_EQ(x.method->add_instant_item(id, added.back().text.c_str(), nullptr),
                static_cast<int>(id))
          << added.back().text;
    }
    x.publish();
    // Built from the same lines with the same ids, gaps included, so ids can be compared without
    // mapping.
    method_test::Built rebuilt =
        method_test::build("date", build.c_str(), "-min_value 0 -num_cands 100000", all,
                           DastDetectorInterface::kKeepStrings);
    DimeDateMethod& ref = *as_date(rebuilt.method.get());
    DimeDateMethod& got = *x.method;

    std::vector<std::string> queries = {"??.03.2001",
                                        "05.??.2001",
                                        "yesterday",
                                        "this week",
                                        "last month",
                                        "todya",
                                        "2001",
                                        "03.2001",
                                        "01.02.2001;15.03.2001",
                                        "15.03.2001;01.02.2001"};
    for (int q = 0; q < 25; ++q) queries.push_back(misspelt(rng, all[rng() % all.size()].text));
    // Counts candidates that include an added record. Without it the comparison could pass while
    // both sides found nothing but static records.
    int instant_found = 0;
    for (const char* recall : {"-smth TIME", "-smth STRING_TIME", "-smth STRING", "-switched",
                               "-switched -switch_penalty 20 -smth STRING_TIME"}) {
      const std::string options = std::string("-min_value 0 -num_cands 100000 ") + recall;
      // Both methods get the same options each time; a difference in the answers then comes from
      // how the records entered.
      ASSERT_EQ(got.configure_recall_options(options.c_str()), 0);
      ASSERT_EQ(ref.configure_recall_options(options.c_str()), 0);
      for (const std::string& query : queries)
        for (DastOptions::Call call :
             {DastOptions::EXACT, DastOptions::APPROX, DastOptions::DETECT}) {
          const Found a = method_test::lookup(got, query.c_str(), call);
          EXPECT_EQ(a, method_test::lookup(ref, query.c_str(), call))
              << recall << " " << DastOptions::get_call_string(call) << " '" << query << "'";
          for (const auto& [text, cand] : a)
            instant_found += !cand.ids.empty() && cand.ids.back() >= 100;
        }
      // Full sentences, so that dates and phrases have to be picked out of running text.
      for (const char* text : {"paid yesterday, due 05.03.2001", "since 2001-02-03 or last month"})
        EXPECT_EQ(every_edge(got, text, DastOptions::FS_DETECT),
                  every_edge(ref, text, DastOptions::FS_DETECT))
            << recall << " " << text;
    }
    EXPECT_GT(instant_found, 0);

    // Records and entries.
    AceAttach arena;
    std::set<int> instant_codes;
    for (const Line& l : all) {
      EXPECT_EQ(got.get_date(l.id), ref.get_date(l.id)) << l.id << " " << l.text;
      const char* a = got.show(l.id, &arena);
      const char* b = ref.show(l.id, &arena);
      EXPECT_EQ(a ? std::string(a) : "<null>", b ? std::string(b) : "<null>") << l.id;
      uint32_t* items = nullptr;
      const int n = got.get_items(l.id, &items, &arena);
      uint32_t* ref_items = nullptr;
      ASSERT_EQ(n, ref.get_items(l.id, &ref_items, &arena)) << l.id << " " << l.text;
      // The item numbers may differ between the two methods, so the texts behind them are
      // compared.
      if (n > 0)
        EXPECT_STREQ(got.get_item(items[0], &arena), ref.get_item(ref_items[0], &arena)) << l.id;
      // The set counts each added date once, however many records or spellings share it.
      if (l.id >= 100 && got.get_date(l.id) > 0) instant_codes.insert(got.get_date(l.id));
    }
    // A date held in both parts counts twice here, once as a static entry and once as an added
    // value; the rebuilt method below has it once.
    EXPECT_EQ(got.get_num_items(), got.num_entries() + static_cast<int>(instant_codes.size()));
    std::set<int> every;
    for (const Line& l : all)
      if (ref.get_date(l.id) > 0) every.insert(ref.get_date(l.id));
    EXPECT_EQ(ref.get_num_items(), static_cast<int>(every.size()));
  }
  EXPECT_SETUP(DimeDateMethod::set_ref_date("", nullptr));
}

// The same through the record layer: records added to a loaded base find what the rebuilt base
// finds, by their id field.
TEST(DimeDateExtension, InstantAdditionsToABaseAnswerAsTheRebuiltBase) {
  QuietReporter quiet;
  TempDir files;
  const std::string dates = files.file("dates.txt");
  std::ofstream(dates) << kDatesFile;
  date_test::ScopedZone tz(date_test::kZones[1]);
  ASSERT_EQ(DimeDateMethod::set_ref_date("2001-03-05", nullptr), 0);
  std::vector<built_base::FieldSpec> fields(2);
  fields[0].name = "ID";
  fields[1].name = "BORN";
  fields[1].method = "DATE";
  fields[1].build_options = "-mode OFFICIAL_EUR -dates_file " + dates;
  // Writes one row per record in the order of the fields: the id text, a tab, then the date text.
  auto tsv_of = [](const std::vector<Line>& rows) {
    std::string out;
    for (const Line& r : rows) out += "id" + std::to_string(r.id) + "\t" + r.text + "\n";
    return out;
  };
  std::mt19937 rng(2109);
  std::vector<Line> rows;
  for (uint32_t i = 0; i < 20; ++i) {
    std::string v = random_value(rng, rows);
    if (v.empty()) v = "2001";
    rows.push_back({v, i});
  }
  built_base::Built built = built_base::build(tsv_of(rows), fields);
  ASSERT_EQ(built.rc, 0);
  DastBase* base = built.loaded.get();
  // Field 0, the ID field, is set as the primary index field before the instant extension is
  // loaded.
  const int primary[] = {0};
  EXPECT_SETUP(base->set_index_fields(primary, 1, nullptr, 0));
  ASSERT_EQ(base->load_instant_extension((built.dir + "/shared").c_str(), false, nullptr), 0);
  for (uint32_t i = 20; i < 50; ++i) {
    Line row{random_value(rng, rows), i};
    if (row.text.empty()) row.text = "2002";
    const std::string id = "id" + std::to_string(i);
    // The strings follow the order of the fields, ID and then BORN.
    const char* strings[] = {id.c_str(), row.text.c_str()};
    ASSERT_EQ(base->apply_instant_diff_snapshotted(strings, 1, nullptr), 0) << row.text;
    // Kept so that later rows can repeat this value and the rebuilt base receives the same rows.
    rows.push_back(row);
  }
  built_base::Built rebuilt = built_base::build(tsv_of(rows), fields);
  ASSERT_EQ(rebuilt.rc, 0);
  DastBase* ref = rebuilt.loaded.get();
  // Taken after the last addition, so it covers all 30; its reference count is given back at the
  // end of the test.
  Snapshot* snapshot = base->get_instant_snapshot();
  ASSERT_GE(base->activate_instant_snapshot(true, snapshot, 0), 0);
  int added_found = 0;
  for (const char* recall : {"-smth TIME", "-smth STRING_TIME -switched"}) {
    const std::string options = std::string("-min_value 0 -num_cands 100000 ") + recall;
    // Field 1 is BORN, the one with the DATE method; the recall options are set on that method in
    // both bases.
    ASSERT_EQ(base->get_base_field(1)->method()->configure_recall_options(options.c_str()), 0);
    ASSERT_EQ(ref->get_base_field(1)->method()->configure_recall_options(options.c_str()), 0);
    std::vector<std::string> queries = {"yesterday", "this week", "01.02.2001;15.03.2001",
                                        "??.02.2001"};
    for (int q = 0; q < 15; ++q) queries.push_back(misspelt(rng, rows[rng() % rows.size()].text));
    for (const std::string& query : queries)
      for (DastOptions::Call call : {DastOptions::APPROX, DastOptions::EXACT}) {
        const std::map<std::string, int> found = built_base::hits_by_id(base, query, call, true);
        EXPECT_EQ(found, built_base::hits_by_id(ref, query, call, false))
            << recall << " " << DastOptions::get_call_string(call) << " " << query;
        // Drops the leading "id" and reads the number: "id23" gives 23, and 20 or more is a row
        // added at run time.
        for (const auto& [id, quality] : found) added_found += std::stoi(id.substr(2)) >= 20;
      }
  }
  // At least one added row must have been found, or equal answers would say nothing about the
  // update.
  EXPECT_GT(added_found, 0);
  base->decr_instant_snapshot_ref_count(snapshot);
  EXPECT_SETUP(DimeDateMethod::set_ref_date("", nullptr));
}

}  // namespace
