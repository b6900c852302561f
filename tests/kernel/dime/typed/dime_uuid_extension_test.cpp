// The UUID method's instant update: values added at run time in shared memory, the writer
// lock, snapshots, and a method that took random additions answering as one built with them.

#include "kernel/dime/typed/dime_uuid_extension.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_file_map_mem.h"
#include "kernel/ace/ace_snapshot.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/dast/frame/dast_options.h"
#include "testing/capture_reporter.h"
#include "testing/method_driver.h"
#include "testing/quiet_reporter.h"
#include "testing/snapshot_record.h"
#include "testing/temp_dir.h"

namespace {

using method_test::Cand;
using method_test::Found;
using method_test::Line;

std::string uuid_text(uint32_t k) {
  char text[40];
  std::snprintf(text, sizeof text, "%08x-%04x-4%03x-8%03x-%012x", k * 2654435761u, k % 65536,
                k % 4096, (k * 7) % 4096, k * 40503u);
  return text;
}

// A UUID method built from `lines`, extended over a fresh shared memory from record `first`,
// enabled, with the writer lock held.
struct Extended {
  Extended(const char* options, const std::vector<Line>& lines, uint32_t first) {
    built = method_test::build("uuid", options, nullptr, lines);
    method = dynamic_cast<DimeUuidMethod*>(built.method.get());
    mem = std::make_unique<AceFileMapMem>(dir.file("uu").c_str(), 1u << 18);
    EXPECT_EQ(method->instant_extend(mem.get(), first, 0), 0);
    method->instant_ext_create();
    EXPECT_EQ(mem->commit(), 0);
    EXPECT_EQ(mem->lock_writer(), 0);
    EXPECT_EQ(method->set_instant_enabled(true), 0);
  }
  void publish() {
    records.push_back(record_of(*method));
    activate_whole(method, records.back().get());
  }
  TempDir dir;
  method_test::Built built;
  DimeUuidMethod* method = nullptr;
  std::unique_ptr<AceFileMapMem> mem;
  std::vector<std::unique_ptr<Snapshot>> records;
};

TEST(DimeUuidExtension, AppendsUnderTheWriterLockAndShowsBySnapshot) {
  QuietReporter quiet;
  const std::string a = uuid_text(1), b = uuid_text(2);
  Extended x("-sorted", {{a, 1}, {b, 2}}, 10);
  EXPECT_EQ(x.method->snapshot_len(), 5u);
  ASSERT_EQ(x.method->add_instant_item(10, a.c_str(), nullptr), 10);
  ASSERT_EQ(x.method->add_instant_item(11, a.c_str(), nullptr), 11);
  ASSERT_EQ(x.method->add_instant_item(11, a.c_str(), nullptr), 11);  // a repeat: its own item
  EXPECT_EQ(x.method->add_instant_item(12, "short", nullptr), -1);
  EXPECT_EQ(x.method->add_instant_item(12, nullptr, nullptr), -1);
  EXPECT_EQ(x.method->add_instant_item(5, a.c_str(), nullptr), -1);  // below the first id
  // Before a snapshot is active every published item shows.
  EXPECT_EQ(method_test::lookup(*x.method, a.c_str(), DastOptions::EXACT),
            (Found{{a, Cand{255, {1, 10, 11, 11}}}}));
  x.publish();
  ASSERT_EQ(x.method->add_instant_item(13, b.c_str(), nullptr), 13);
  // Appended after the active snapshot: hidden until the next one.
  EXPECT_EQ(method_test::lookup(*x.method, b.c_str(), DastOptions::EXACT),
            (Found{{b, Cand{255, {2}}}}));
  AceAttach arena;
  EXPECT_EQ(x.method->show(13, &arena), nullptr);
  EXPECT_STREQ(x.method->show(10, &arena), a.c_str());
  x.publish();
  EXPECT_EQ(method_test::lookup(*x.method, b.c_str(), DastOptions::EXACT),
            (Found{{b, Cand{255, {2, 13}}}}));
  EXPECT_STREQ(x.method->show(13, &arena), b.c_str());
  EXPECT_STREQ(x.method->show(2, &arena), b.c_str());
  EXPECT_EQ(x.method->show(14, &arena), nullptr);
  // From limit -1 hides every added record.
  EXPECT_EQ(x.method->set_from_limit(0xFFFFFFFFu), 0);
  EXPECT_EQ(method_test::lookup(*x.method, b.c_str(), DastOptions::EXACT),
            (Found{{b, Cand{255, {2}}}}));
  EXPECT_EQ(x.method->show(13, &arena), nullptr);
  // Without the writer lock nothing is appended.
  x.mem->unlock_writer();
  EXPECT_EQ(x.method->add_instant_item(14, a.c_str(), nullptr), -1);
}

TEST(DimeUuidExtension, VerboseLines) {
  QuietReporter quiet;
  Extended x("", {{uuid_text(1), 1}}, 5);
  ASSERT_EQ(x.method->add_instant_item(5, uuid_text(3).c_str(), nullptr), 5);
  CaptureDefault capture;
  AceTracer::set("INSTANT_UPDATE_VERBOSE", 1);
  auto r = record_of(*x.method);
  activate_whole(x.method, r.get());
  (void)x.method->release_snapshot();
  SnapshotIter it(r.get());
  (void)x.method->clean_snapshot(&it);
  AceTracer::set("INSTANT_UPDATE_VERBOSE", 0);
  const std::string all = capture.all();
  for (const char* line : {"[IU_VERBOSE] Create DimeUuidMethodExt::toItemId = 1\n",
                           "[IU_VERBOSE] Activate DimeUuidMethodExt::toItemId = 1\n",
                           "[IU_VERBOSE] Release DimeUuidMethodExt::toItemId = 4294967295\n",
                           "[IU_VERBOSE] Clean DimeUuidMethodExt::toItemId = 4294967295\n"})
    EXPECT_NE(all.find(line), std::string::npos) << line << all;
}

// Random additions (values the build knew, new ones, repeats, records without a value) give,
// query by query, the records and shown texts of a method built with them.
TEST(DimeUuidExtension, AddedAnswersAsRebuilt) {
  QuietReporter quiet;
  std::mt19937 rng(115);
  for (int round = 0; round < 6; ++round) {
    const char* options = round % 2 ? "-sorted" : "";
    std::vector<Line> all, statics;
    uint32_t info = 0;
    const uint32_t pool = 3 + static_cast<uint32_t>(round) * 4;
    const int n_static = 1 + static_cast<int>(rng() % 40);
    for (int i = 0; i < n_static; ++i) {
      info += 1 + rng() % 3;
      statics.push_back({uuid_text(rng() % pool), info});
    }
    all = statics;
    const uint32_t first = info + 1;
    Extended x(options, statics, first);
    const int n_added = static_cast<int>(rng() % 60);
    for (int i = 0; i < n_added; ++i) {
      info += 1 + rng() % 3;
      if (rng() % 6 == 0) continue;  // a record without a value in the field
      const std::string v = uuid_text(rng() % (pool * 2));
      ASSERT_EQ(x.method->add_instant_item(info, v.c_str(), nullptr), static_cast<int>(info));
      all.push_back({v, info});
    }
    x.publish();
    auto rebuilt = method_test::build("uuid", options, nullptr, all);
    ASSERT_GE(rebuilt.made, 0);
    for (uint32_t k = 0; k < pool * 2 + 1; ++k) {
      const std::string q = uuid_text(k);
      ASSERT_EQ(method_test::lookup(*x.method, q.c_str(), DastOptions::EXACT),
                method_test::lookup(*rebuilt.method, q.c_str(), DastOptions::EXACT))
          << q;
    }
    AceAttach arena;
    for (uint32_t id = 0; id <= info + 1; ++id) {
      const char* got = x.method->show(id, &arena);
      const char* want = rebuilt.method->show(id, &arena);
      ASSERT_EQ(got ? std::string(got) : "<null>", want ? std::string(want) : "<null>") << id;
    }
    EXPECT_EQ(x.method->get_num_items(), rebuilt.method->get_num_items());
  }
}

// A second process attaching the memory sees the additions only through a covering snapshot.
TEST(DimeUuidExtension, SecondAttachSeesPublishedValues) {
  QuietReporter quiet;
  const std::string a = uuid_text(7);
  Extended x("", {{a, 1}}, 4);
  ASSERT_EQ(x.method->add_instant_item(4, a.c_str(), nullptr), 4);
  auto r = record_of(*x.method);
  ASSERT_EQ(x.method->add_instant_item(5, a.c_str(), nullptr), 5);
  ASSERT_EQ(x.mem->commit(), 0);
  AceFileMapMem other(x.dir.file("uu").c_str(), 1u << 18);
  auto reader = method_test::build("uuid", "", nullptr, {{a, 1}});
  ASSERT_EQ(reader.method->instant_extend(&other, 4, 0), 0);
  ASSERT_EQ(reader.method->instant_ext_load(), 0);
  ASSERT_EQ(reader.method->set_instant_enabled(true), 0);
  activate_whole(reader.method.get(), r.get());
  EXPECT_EQ(method_test::lookup(*reader.method, a.c_str(), DastOptions::EXACT),
            (Found{{a, Cand{255, {1, 4}}}}));
  (void)reader.method->release_snapshot();
  EXPECT_EQ(method_test::lookup(*reader.method, a.c_str(), DastOptions::EXACT),
            (Found{{a, Cand{255, {1, 4, 5}}}}));
}

}  // namespace
