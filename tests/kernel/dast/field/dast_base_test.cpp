/*
 * Checks DastBase from its setup calls to its stored form: storage type texts, counts, fields,
 * levels, methods, detectors and reference counting on bases made in memory, then loading from a
 * file. The file tests dump a filled base from base_test::build and load it back, mostly in both
 * read and mapped mode. Two helpers carry the comparisons: describe() turns the getters into one
 * text, and base_test::saved gives the bytes the base would write. A refused load is judged by
 * comparing either of them with a base that never read anything. Block writes a base file value by
 * value, so its order of writes must follow the order the reader expects.
 */
#include "kernel/dast/field/dast_base.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_md5.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/frame/dast_detector.h"
#include "kernel/dast/records/dast_info_map.h"
#include "kernel/dast/records/dast_interval.h"
#include "testing/base_fixture.h"
#include "testing/capture_reporter.h"
#include "testing/quiet_reporter.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"
#include "testing/test_edit_method.h"

namespace {

using base_test::BasePtr;
using Bytes = std::vector<uint8_t>;

// Gives a base with one field, no session and no levels, owned by the returned pointer. The names
// array ends with this function, so callers rely on the base not reading it again after
// construction.
BasePtr one_field_base(const char* name = "NAME") {
  const char* names[] = {name};
  return BasePtr(new DastBase(1, names, nullptr, "f", "d", "utf-8", 0, 0, "v", 0, 0));
}

}  // namespace

// The text is split at '|' and must give exactly four options before a single word is looked up,
// so too few, too many, empty and null texts share one message. After that the first unknown
// option decides the message. Letter case does not matter, but blanks do: in "BASIC |
// CHANGING|..." the first option is "BASIC " and is refused as a feature set.
TEST(DastBaseType, StorageTypeTexts) {
  struct Case {
    const char* text;
    int bits;
    const char* message;
  };
  const Case cases[] = {
      {"advanced|optimized|partial|indexed", 0x10355, nullptr},
      {"BASIC|CHANGING|FULL|INDEXED", 0x1008C, nullptr},
      {"Basic|Changing|Partial|Original", 0x10184, nullptr},  // PARTIAL's 0x10 is advanced only
      {"ADVANCED|CHANGING|NONE|INDEXED", 0x140, nullptr},     // no index: ORIGINAL instead
      {"ADVANCED|CHANGING|FULL|NUMERIC", 0x10046, nullptr},
      {"ADVANCED|CHANGING|FULL|NOT_AT_ALL", 0x10064, nullptr},
      {"BASIC|CHANGING|FULL", -1, "incomplete storage type, must have 4 values"},
      {"BASIC|CHANGING|FULL|ORIGINAL|X", -1, "incomplete storage type, must have 4 values"},
      {"", -1, "incomplete storage type, must have 4 values"},
      {nullptr, -1, "incomplete storage type, must have 4 values"},
      {"PLAIN|CHANGING|FULL|ORIGINAL", -1, "unknown option for feature set setting!"},
      {"BASIC|SOMETIMES|FULL|ORIGINAL", -1, "unknown option for interval setting!"},
      {"BASIC|CHANGING|HALF|ORIGINAL", -1, "unknown option for index setting!"},
      {"BASIC|CHANGING|FULL|PAPER", -1, "unknown option for string storage setting!"},
      {"BASIC | CHANGING|FULL|ORIGINAL", -1, "unknown option for feature set setting!"},
  };
  for (const Case& c : cases) {
    // Preset so that a failure which sets no message shows up as "untouched" in the comparison
    // below. For texts that are accepted the message is not checked.
    const char* message = "untouched";
    EXPECT_EQ(DastBase::gen_storage_type(c.text, &message), c.bits) << (c.text ? c.text : "null");
    if (c.message) {
      EXPECT_STREQ(message, c.message) << (c.text ? c.text : "null");
    }
  }
}

// Counts of a new base at the limits of an int: a count beyond what a base takes is refused
// before anything is made, with its reason kept for the host.
TEST(DastBaseCounts, LevelAndFieldCountsAtTheLimits) {
  // 2147483648 does not fit an int, so the lowest int is reached as -2147483647 - 1.
  constexpr int kHigh = 2147483647, kLow = -kHigh - 1;
  struct Case {
    int fields, levels, hierarchies;
    int want_fields, want_levels, want_hierarchies;
    const char* reason;
  };
  // The two checks work apart from each other: too many levels leave 0 levels but keep both
  // fields, and a bad field count leaves 0 fields but keeps the level. Negative level and
  // hierarchy counts become 0 without a reason, while a negative field count is refused with one.
  // The hierarchy count has no upper limit here, as the row with kHigh shows.
  const Case cases[] = {
      {2, 0, 0, 2, 0, 0, nullptr},
      {2, DastBase::kMaxLevels, kHigh, 2, DastBase::kMaxLevels, kHigh, nullptr},
      {2, -1, -1, 2, 0, 0, nullptr},
      {2, kLow, kLow, 2, 0, 0, nullptr},
      {2, DastBase::kMaxLevels + 1, 0, 2, 0, 0, "abstraction levels"},
      {2, kHigh, 0, 2, 0, 0, "abstraction levels"},
      {kHigh, 1, 0, 0, 1, 0, "num_fields"},
      {kLow, 1, 0, 0, 1, 0, "num_fields"},
  };
  // Only two names exist, so a field count of kHigh has to be refused before the constructor walks
  // this array.
  const char* names[] = {"A", "B"};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.fields) + " " + std::to_string(c.levels));
    CaptureDefault capture;
    // The failure message outlives a single call. Without clearing it, an accepted case that
    // follows a refused one would find the old reason instead of an empty text.
    ace_clear_failure();
    DastBase base(c.fields, names, nullptr, "f", "d", "utf-8", 0, 0, "", c.levels, c.hierarchies);
    EXPECT_EQ(base.get_num_fields(), c.want_fields);
    EXPECT_EQ(base.get_num_abstractions(), c.want_levels);
    EXPECT_EQ(base.get_num_hierarchies(), c.want_hierarchies);
    if (c.reason)
      EXPECT_NE(std::string(ace_failure_message()).find(c.reason), std::string::npos)
          << ace_failure_message();
    else
      EXPECT_STREQ(ace_failure_message(), "");
  }
  // Leaves no reason behind for tests that run later in the same process.
  ace_clear_failure();
}

// Follows assign() through two fields that take their settings, then through three refusals: an
// incomplete type text, an unknown field name and an alias file that does not exist.
TEST(DastBaseAssign, TypesSettingsAndFailures) {
  const char* names[] = {"FIRST", "CITY"};
  BasePtr base(new DastBase(2, names, nullptr, "f", "d", "utf-8", 0, 0, "", 2, 1));
  CaptureReporter rep;
  EXPECT_EQ(base->assign("CITY", "advanced|optimized|partial|original", 7, "de", nullptr, "",
                         nullptr, nullptr, nullptr, nullptr, nullptr, 1, &rep, true),
            0);
  // The final true of the call adds EMPTY_INDEXED to the bits of the type text. FIRST below is
  // assigned with false and shows the plain bits.
  EXPECT_EQ(base->get_field_type(1), 0x10355 | EMPTY_INDEXED);
  EXPECT_EQ(base->get_base_field(1)->partial_freq(), 7u);
  EXPECT_STREQ(base->get_base_field(1)->collation(), "de");
  EXPECT_EQ(base->get_field_level(1), 1);
  EXPECT_EQ(base->get_all_abstraction(), 0x2u);
  // A level out of range leaves the field without level.
  EXPECT_EQ(base->assign("FIRST", "basic|changing|full|original", 0, nullptr, nullptr, nullptr,
                         "scripting", "gen", "-x", "conf", "run", 2, &rep, false),
            0);
  // The base was made with 2 levels, 0 and 1, so level 2 is out of range and becomes -1 although
  // the call returned 0.
  EXPECT_EQ(base->get_field_level(0), -1);
  ASSERT_NE(base->get_base_field(0)->alias_gen(), nullptr);
  // The level out of range is not reported either. The reporter must still be empty here because
  // the check of rep.all() below compares the whole text.
  EXPECT_TRUE(rep.lines.empty());

  EXPECT_EQ(base->assign("FIRST", "basic|changing|full", 0, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr, nullptr, 0, &rep, false),
            -1);
  // Two lines are expected: first the field with its index and the text as given, then the message
  // that gen_storage_type sets for it.
  EXPECT_EQ(rep.all(),
            "Field 0, FIRST with basic|changing|full cannot be assigned!\n"
            "incomplete storage type, must have 4 values\n");
  // The type from the earlier successful call stands, so a text that cannot be parsed must not
  // touch the field. 0x10184 is also what the table above gives for basic with PARTIAL, since that
  // option makes no difference there.
  EXPECT_EQ(base->get_field_type(0), 0x10184);  // unchanged
  EXPECT_EQ(base->assign("NOPE", "basic|changing|full|original", 0, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr, nullptr, nullptr, 0, &rep, false),
            -1);
  QuietReporter quiet;
  TempDir dir;
  EXPECT_EQ(base->assign("FIRST", "basic|changing|full|original", 0, nullptr,
                         dir.file("missing.alias").c_str(), nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr, 0, &rep, false),
            -1);
}

// Pins what the getters answer before anything is built or loaded, including their answers for
// indexes just outside the single field.
TEST(DastBaseDescription, GettersOfAFreshBase) {
  BasePtr base = one_field_base();
  base->get_base_field(0)->set_type(0x80);
  AceAttach arena;
  // The type is written in decimal, so 0x80 appears as 128. A missing session is left out together
  // with its dash; once set, it stands between the last field and the encoding.
  EXPECT_STREQ(base->config_string(&arena), "9-1-NAME-128-utf-8-0-0-");
  base->set_session("S");
  EXPECT_STREQ(base->config_string(&arena), "9-1-NAME-128-S-utf-8-0-0-");
  // An empty session counts as none: the getter gives null, not "", so callers must test the
  // pointer before using the text.
  base->set_session("");
  EXPECT_EQ(base->get_session(), nullptr);
  // Record id 0 is counted too, so a base without records reports 1, and a base with n records
  // reports n + 1.
  EXPECT_EQ(base->get_num_records(), 1u);
  EXPECT_EQ(base->get_num_orig_records(), 1u);
  EXPECT_EQ(base->get_flags() & DastBase::kImplicitDelete, DastBase::kImplicitDelete);
  // Index -1 has an answer of its own, 32, while an index past the last field gives -1. A caller
  // that tests only for -1 does not notice a negative index.
  EXPECT_EQ(base->get_field_type(-1), 32);
  EXPECT_EQ(base->get_field_type(0), 0x80);
  EXPECT_EQ(base->get_field_type(1), -1);
  EXPECT_EQ(base->get_field_index("NAME"), 0);
  // Field names are compared with their letter case, unlike the options of a storage type text.
  EXPECT_EQ(base->get_field_index("name"), -1);
  EXPECT_EQ(base->get_field_index(nullptr), -1);
  EXPECT_EQ(base->get_field(1), nullptr);
  EXPECT_EQ(base->get_field_num_unique(3), -1);
  EXPECT_TRUE(base->is_utf());
  EXPECT_EQ(base->set_latelink_field(0, true), 0);
  EXPECT_EQ(base->get_latelink_field(0), 1);
  EXPECT_EQ(base->get_latelink_field(1), -1);
  EXPECT_EQ(base->set_latelink_field(-1, true), -1);

  CaptureReporter rep;
  base->set_num_records(42);
  base->print(&rep);
  EXPECT_EQ(rep.all(),
            "FILENAMES\tf\nRECORDS\t42\nFIELD\tNAME\nTYPE\t(Almost) unique values\n"
            "ALIASES\tNo\n");
}

// get_record_ranges(n, out) writes n + 1 boundaries, where part i runs from out[i] up to but not
// including out[i + 1]. The first boundary is 0 and the last is the record count, so no record
// falls between parts or past the end.
TEST(DastBaseDescription, RecordRangesCoverTheRecordsInAscendingParts) {
  BasePtr base = one_field_base();
  base->set_num_records(101);
  unsigned int out[5];
  ASSERT_EQ(base->get_record_ranges(4, out), 4);
  // 101 records in 4 parts do not divide evenly: 101 / 4 is 25, the inner boundaries are 25, 50
  // and 75, and the last part holds 26 records.
  EXPECT_EQ(std::vector<unsigned int>(out, out + 5),
            (std::vector<unsigned int>{0, 25, 50, 75, 101}));
  std::mt19937 rng(11);
  for (int round = 0; round < 500; ++round) {
    // Even rounds draw 1 to 1000 records, odd rounds up to 0xFFFFFFFE. With up to 70 parts, the
    // large counts would overflow a product of count and part number kept in 32 bits, and the
    // small ones can give fewer records than parts.
    const unsigned int records = 1 + rng() % (round % 2 ? 0xFFFFFFFEu : 1000u);
    const int n = 1 + static_cast<int>(rng() % 70);
    base->set_num_records(records);
    // Filled with 7 so that a boundary left unwritten is likely to break the order or the end
    // checks. The extra slot is for the closing boundary.
    std::vector<unsigned int> ranges(static_cast<size_t>(n) + 1, 7);
    ASSERT_EQ(base->get_record_ranges(n, ranges.data()), n);
    EXPECT_EQ(ranges.front(), 0u);
    EXPECT_EQ(ranges.back(), records);
    for (int i = 1; i <= n; ++i) {
      // Equal neighbours are allowed because a part is empty when there are fewer records than
      // parts. This has to hold before the size is taken, as the unsigned difference would
      // otherwise wrap to a huge number.
      ASSERT_LE(ranges[i - 1], ranges[i]) << records << "/" << n;
      // Equal parts: no two differ by more than one record.
      const uint64_t size = ranges[i] - ranges[i - 1];
      // The upper bound for a part: with 101 records and 4 parts it is 101 / 4 + 1 = 26, just what
      // the last part needs.
      ASSERT_LE(size, records / static_cast<uint64_t>(n) + 1) << records << "/" << n;
    }
  }
  QuietReporter quiet;
  // Zero parts are refused, not answered with a lone boundary.
  EXPECT_EQ(base->get_record_ranges(0, out), -1);
}

TEST(DastBaseDescription, IdFieldListsAreCheckedBeforeTheyReplace) {
  const char* names[] = {"A", "B", "C"};
  BasePtr base(new DastBase(3, names, nullptr, "f", "d", "utf-8", 0, 0, "", 0, 0));
  const int good[] = {0, 2};
  // good + 1 points at the 2 inside the same array, so the secondary list is {2}. The checks after
  // each refusal look for exactly these lists.
  ASSERT_EQ(base->set_index_fields(good, 2, good + 1, 1), 0);
  // Each entry names the existing field 1, so only the count of 65 can be the reason for a
  // refusal.
  std::vector<int> many(65, 1);
  const int bad_index[] = {3};
  const int negative[] = {-1};
  struct Case {
    const int* primary;
    int num_primary;
    const int* secondary;
    int num_secondary;
  };
  const Case refused[] = {
      {nullptr, 0, good, 1},  // secondary without primary
      {many.data(), 65, nullptr, 0}, {good, 1, many.data(), 65},
      {bad_index, 1, nullptr, 0},  // names no field
      {good, 1, negative, 1},        {good, -1, nullptr, 0},
  };
  QuietReporter quiet;
  for (const Case& c : refused) {
    // The good lists set above must survive each refusal. That includes the cases with a valid
    // primary list and a bad secondary one, so both lists have to be checked before either is
    // stored.
    EXPECT_EQ(base->set_index_fields(c.primary, c.num_primary, c.secondary, c.num_secondary), -1);
    EXPECT_EQ(base->get_num_primary(), 2);
    EXPECT_EQ(base->get_num_secondary(), 1);
    EXPECT_EQ(base->get_secondary()[0], 2);
  }
  // Null lists with zero counts are a valid call and clear what was set, whereas a negative count
  // is refused.
  EXPECT_EQ(base->set_index_fields(nullptr, 0, nullptr, 0), 0);
  EXPECT_EQ(base->get_num_primary(), 0);
}

// A level's pattern is a mask with one bit per field index. Level 0 names A and C, which gives 1 +
// 4 = 0x5; level 1 names A and an empty name that is skipped, which gives 0x1.
TEST(DastBaseDescription, LevelsTakeTheirPatternsAndRanks) {
  const char* names[] = {"A", "B", "C"};
  BasePtr base(new DastBase(3, names, nullptr, "f", "d", "utf-8", 0, 0, "", 2, 2));
  const char* level0[] = {"A", "C"};
  const char* level1[] = {"A", ""};
  const char* none[] = {""};
  const char* unknown[] = {"B", "Z"};
  EXPECT_EQ(base->add_abstract(0, 2, level0), 0);
  EXPECT_EQ(base->add_abstract(1, 2, level1), 0);
  EXPECT_EQ(base->add_abstract(1, 1, none), 0);    // no name: the pattern stays
  EXPECT_EQ(base->add_abstract(2, 2, level0), 0);  // no such level
  // add_abstract takes no reporter, so its message can only be seen through the default one.
  CaptureDefault capture;
  EXPECT_EQ(base->add_abstract(1, 2, unknown), -1);
  EXPECT_NE(capture.all().find("Unknown Field 'Z' in abstractions configuration"),
            std::string::npos);
  // The refused call named the known field B before the unknown Z. Level 1 must still be 0x1,
  // without B's bit 0x2, so a pattern is stored only once each of its names has been found.
  EXPECT_EQ(base->get_abstraction(0), 0x5u);
  EXPECT_EQ(base->get_abstraction(1), 0x1u);
  EXPECT_EQ(base->get_abstraction(2), 0u);
  EXPECT_EQ(base->get_abstraction(), 0u);  // a full base shows no level
  EXPECT_EQ(base->get_field_rank(0), 2);   // the higher of 2 - 0 and 2 - 1
  // B is in neither pattern, so it has rank 0.
  EXPECT_EQ(base->get_field_rank(1), 0);
  EXPECT_EQ(base->get_field_rank(2), 2);
  EXPECT_NE(base->get_level(1), nullptr);
  EXPECT_EQ(base->get_level(2), nullptr);
}

// destroy() gives back one reference and returns how many are left; the base is deleted when that
// number reaches 0.
TEST(DastBaseLifecycle, DestroyDeletesAtTheLastReference) {
  // A base whose deletion is seen through a field's method.
  struct Watched : TestEditMethod {
    // The flag belongs to the test, not to the method, because it is read after the base and its
    // method are gone.
    explicit Watched(bool* gone) : gone(gone) {}
    ~Watched() override { *gone = true; }
    bool* gone;
  };
  bool gone = false;
  const char* names[] = {"A"};
  // Held by a plain pointer because the last destroy() deletes the base; an owning pointer would
  // delete it a second time.
  auto* base = new DastBase(1, names, nullptr, "f", "d", "utf-8", 0, 0, "", 0, 0);
  // On success the base owns the method, which is why its destructor can report the end of the
  // base. The return value is the field's index, 0 for A; configuring B in the next test gives 1.
  ASSERT_EQ(base->configure_field("A", new Watched(&gone)), 0);
  EXPECT_EQ(base->ref_count(), 1);
  base->retain();
  base->retain();
  // One reference from construction and two from retain() make 3, so the three calls return 2, 1
  // and 0.
  EXPECT_EQ(base->destroy(), 2);
  EXPECT_EQ(base->destroy(), 1);
  EXPECT_FALSE(gone);
  EXPECT_EQ(base->destroy(), 0);
  EXPECT_TRUE(gone);
}

// reconfigure() copies settings from the methods and detectors of another base, step by step. A
// failed step makes the result negative but does not stop the steps after it.
TEST(DastBaseMethods, ConfigureAndReconfigureRunEveryStep) {
  const char* names[] = {"A", "B", "C"};
  BasePtr base(new DastBase(3, names, nullptr, "f", "d", "utf-8", 0, 0, "", 0, 0));
  BasePtr other(new DastBase(3, names, nullptr, "f", "d", "utf-8", 0, 0, "", 0, 0));
  // A refused method stays the caller's.
  auto spare = std::make_unique<TestEditMethod>();
  EXPECT_EQ(base->configure_field("Z", spare.get()), -1);
  // Both bases get methods for fields 1 and 2 but none for field 0, so the first step of
  // reconfigure() is the one that fails.
  for (DastBase* b : {base.get(), other.get()}) {
    ASSERT_EQ(b->configure_field("B", new TestEditMethod()), 1);
    ASSERT_EQ(b->access(2, new TestEditMethod()), 2);
  }
  // The options go to the other base only. If 70, 9 and 60 are found in base afterwards, they can
  // only have come through reconfigure().
  ASSERT_EQ(other->get_method(1)->configure_recall_options("-min 70 -cands 9"), 0);
  ASSERT_EQ(other->get_method(2)->configure_recall_options("-min 60"), 0);
  // Field 0 has no method: the result fails, the later fields still take the settings.
  QuietReporter quiet;
  EXPECT_LT(base->reconfigure(other.get()), 0);
  EXPECT_EQ(static_cast<TestEditMethod*>(base->get_method(1))->min_quality(), 70);
  EXPECT_EQ(static_cast<TestEditMethod*>(base->get_method(1))->num_cands(), 9);
  EXPECT_EQ(static_cast<TestEditMethod*>(base->get_method(2))->min_quality(), 60);
  // Field 0 exists but has no method yet and index 7 names no field; both give -1.
  EXPECT_EQ(base->reconfigure_field(0, other->get_method(1)), -1);
  EXPECT_EQ(base->reconfigure_field(7, other->get_method(1)), -1);

  // With every field configured, the detectors decide: one of another kind fails.
  ASSERT_EQ(base->access(0, new TestEditMethod()), 0);
  ASSERT_EQ(other->access(0, new TestEditMethod()), 0);
  // The same call that failed above now succeeds, so the empty field 0 was the only obstacle.
  EXPECT_EQ(base->reconfigure(other.get()), 0);
  const char* pattern[] = {"A"};
  for (DastBase* b : {base.get(), other.get()})
    ASSERT_EQ(b->assign_detector("d", DastBase::kGeoDetector, nullptr, 1, pattern, 0, nullptr,
                                 nullptr, false, nullptr),
              0);
  // The two slots get implementations of different kinds, so settings cannot pass from one to the
  // other and the next reconfigure() must fail.
  EXPECT_SETUP(base->configure_detector(0, new base_test::DigitsDetector()));
  EXPECT_SETUP(other->configure_detector(0, new TestEditMethod()));
  // Lives on the stack, which works only because a refused configure_detector() leaves the object
  // with its caller. Slot 1 does not exist, as a single detector was assigned.
  base_test::DigitsDetector unplaced;
  EXPECT_EQ(base->configure_detector(1, &unplaced), -1);
  EXPECT_EQ(base->configure_detector(0, nullptr), -1);
  EXPECT_LT(base->reconfigure(other.get()), 0);
  // The failed reconfigure() must not swap the implementation either; the slot still holds its own
  // kind.
  EXPECT_STREQ(base->get_detector(0)->impl()->get_name(), "TESTDIGITS");
  // A missing source for an existing slot gives -2, and a slot that does not exist gives -1.
  EXPECT_EQ(base->reconfigure_detector(0, nullptr), -2);
  EXPECT_EQ(base->reconfigure_detector(1, other->get_detector(0)), -1);
  // A base with fewer fields hands out no method: each step fails by itself.
  BasePtr small = one_field_base("A");
  EXPECT_LT(base->reconfigure(small.get()), 0);
}

// Follows an index detector and a pattern detector into their slots, then tries refusals and
// finally fills the table. Detector names must be unique and fit for a file name, and a refused
// call must leave the count, the mask and the field types as they were.
TEST(DastBaseDetectors, AssignMarksIndexFieldsAndRefusesWhatTheSlotsCannotHold) {
  const char* names[] = {"FIRST", "CITY", "ZIP"};
  BasePtr base(new DastBase(3, names, nullptr, "f", "/acc", "utf-8", 0, 0, "", 0, 0));
  const char* index_fields[] = {"CITY", "FIRST"};
  const char* prefixes[] = {"in ", nullptr};
  const int initials[] = {0, 1};
  ASSERT_EQ(base->assign_detector("names", DastBase::kIndexDetector, "x.extra", 2, index_fields,
                                  0x4, prefixes, nullptr, false, initials),
            0);
  const DastDetector* det = base->get_detector(0);
  ASSERT_NE(det, nullptr);
  // Masks are by field index, not by position in the list: CITY is bit 1 and FIRST bit 0, together
  // 0x3. ZIP, bit 2, is given only as an evaluation field and appears in its own mask.
  EXPECT_EQ(det->fields(), 0x3u);
  EXPECT_EQ(det->eval_fields(), 0x4u);
  // Items keep the order of the given list, so item 0 is CITY with field index 1. Prefixes and
  // initials are matched to items by that same position.
  EXPECT_EQ(det->item(0).field_index, 1);
  EXPECT_STREQ(det->item(0).file, "/acc/CITY.tera");
  EXPECT_STREQ(det->item(0).prefix, "in ");
  EXPECT_EQ(det->item(1).item_flags, DastDetectorItem::kInitials);
  // An index detector marks the fields it searches. ZIP, which it only evaluates, stays unmarked.
  EXPECT_TRUE(base->get_field_type(0) & HAS_INDEX);
  EXPECT_FALSE(base->get_field_type(2) & HAS_INDEX);
  EXPECT_EQ(base->get_detector_mask(), 0x3u);
  EXPECT_EQ(base->get_detector_mask(0), 0x3u);
  AceAttach arena;
  EXPECT_STREQ(base->get_detector_bin_name(0, &arena), "/acc/names.det.bin");
  EXPECT_EQ(base->get_detector_bin_name(1, &arena), nullptr);
  EXPECT_STREQ(base->get_field_tera_name(1, &arena), "/acc/CITY.tera");
  // A field without an index detector has an empty word list name, while an index that is no field
  // gives null. Callers have to tell the two apart.
  EXPECT_STREQ(base->get_field_tera_name(2, &arena), "");
  EXPECT_EQ(base->get_field_tera_name(3, &arena), nullptr);
  BasePtr local(new DastBase(3, names, nullptr, "f", "", "utf-8", 0, 0, "", 0, 0));
  ASSERT_EQ(local->assign_detector("names", DastBase::kIndexDetector, nullptr, 1, index_fields, 0,
                                   nullptr, nullptr, false, nullptr),
            0);
  // With an empty access directory the name has no leading slash, so the file is looked for in the
  // current directory.
  EXPECT_STREQ(local->get_detector_bin_name(0, &arena), "names.det.bin");
  EXPECT_EQ(local->get_detector(0)->item(0).file, nullptr);  // no word list without directory
  EXPECT_EQ(base->get_detector_index("names"), 0);
  EXPECT_EQ(base->get_detector_index("other"), -1);

  // A pattern detector may name what is no field.
  const char* pattern[] = {"ZIP", "SHAPE"};
  ASSERT_EQ(base->assign_detector("geo", DastBase::kGeoDetector, nullptr, 2, pattern, 0, nullptr,
                                  nullptr, true, nullptr),
            0);
  // SHAPE is no field, so its item gets index -1. Only ZIP adds to the mask, which grows from 0x3
  // to 0x3 | 0x4 = 0x7.
  EXPECT_EQ(base->get_detector(1)->item(1).field_index, -1);
  EXPECT_EQ(base->get_detector_mask(), 0x7u);
  EXPECT_FALSE(base->get_field_type(2) & HAS_INDEX);

  const char* unknown[] = {"CITY", "NOPE"};
  const char* one[] = {"ZIP"};
  struct Case {
    const char* what;
    const char* name;
    int type;
    int count;
    const char* const* fields;
  };
  // The detector name becomes part of the .det.bin path, as "/acc/names.det.bin" above shows. A
  // slash or ".." would lead to another directory, and a name used twice would make two detectors
  // share one file.
  const Case refused[] = {
      {"unknown INDEX field", "late", DastBase::kIndexDetector, 2, unknown},
      {"empty name", "", DastBase::kGeoDetector, 1, one},
      {"null name", nullptr, DastBase::kGeoDetector, 1, one},
      {"slash", "a/b", DastBase::kGeoDetector, 1, one},
      {"dots", "..", DastBase::kGeoDetector, 1, one},
      {"taken name", "geo", DastBase::kGeoDetector, 1, one},
      {"type 0", "t0", 0, 1, one},
      {"type 4", "t4", 4, 1, one},
      {"no fields", "n0", DastBase::kGeoDetector, 0, one},
      {"null fields", "nn", DastBase::kGeoDetector, 1, nullptr},
  };
  QuietReporter quiet;
  const uint32_t zip_type = static_cast<uint32_t>(base->get_field_type(2));
  for (const Case& c : refused) {
    EXPECT_EQ(base->assign_detector(c.name, c.type, nullptr, c.count, c.fields, 0, nullptr, nullptr,
                                    false, nullptr),
              -1)
        << c.what;
    EXPECT_EQ(base->get_num_detectors(), 2) << c.what;
    EXPECT_EQ(base->get_detector_mask(), 0x7u) << c.what;
    EXPECT_EQ(static_cast<uint32_t>(base->get_field_type(1)), base->get_base_field(1)->get_type());
  }
  EXPECT_EQ(static_cast<uint32_t>(base->get_field_type(2)), zip_type);  // not marked by "late"
  // Slots 0 and 1 are taken by "names" and "geo", so the loop fills 2 to 63. The next call would
  // be the 65th detector and must fail without changing the count of 64.
  for (int j = 2; j < DastBase::kMaxDetectors; ++j)
    ASSERT_EQ(base->assign_detector(("d" + std::to_string(j)).c_str(), DastBase::kRegexpDetector,
                                    nullptr, 1, one, 0, nullptr, nullptr, false, nullptr),
              0);
  EXPECT_EQ(base->assign_detector("d64", DastBase::kRegexpDetector, nullptr, 1, one, 0, nullptr,
                                  nullptr, false, nullptr),
            -1);
  EXPECT_EQ(base->get_num_detectors(), 64);
}

// --- the base file --------------------------------------------------------------------------

namespace {

// Everything a reader can ask of the description, as one text.
std::string describe(const DastBase& base) {
  // A null session is written as "-", since a null pointer must not be added to a std::string.
  std::string out = std::string(base.get_base_name()) + "|" + base.get_filename() + "|" +
                    base.get_access_dir() + "|" + (base.get_session() ? base.get_session() : "-") +
                    "|" + base.get_encoding() + "|" + base.get_version() + "|";
  out += std::to_string(base.get_flags()) + " " + std::to_string(base.get_presort()) + " " +
         std::to_string(base.get_sort_level()) + " " + std::to_string(base.get_num_records()) +
         " " + std::to_string(base.get_num_hierarchies()) + " " +
         std::to_string(base.get_to_block_id()) + " mask " +
         std::to_string(base.get_detector_mask()) + " shared " +
         std::to_string(base.get_shared_interval_mask()) + "\n";
  for (int f = 0; f < base.get_num_fields(); ++f)
    out += std::string("field ") + base.get_field_name(f) + " " +
           std::to_string(base.get_field_type(f)) + " level " +
           std::to_string(base.get_field_level(f)) + " rank " +
           std::to_string(base.get_field_rank(f)) + " unique " +
           std::to_string(base.get_field_num_unique(f)) + " map " +
           (base.get_info_map(f) ? "yes" : "no") + "\n";
  for (int l = 0; l < base.get_num_abstractions(); ++l) {
    out += "level " + std::to_string(base.get_abstraction(l)) + ":";
    // Relies on each level below get_num_abstractions() having an interval list; there is no check
    // for null.
    const DastInterval* list = base.get_level(l);
    for (uint32_t i = 0; i < list->count(); ++i) out += " " + std::to_string(list->boundaries()[i]);
    out += "\n";
  }
  for (int j = 0; j < base.get_num_detectors(); ++j) {
    const DastDetector* det = base.get_detector(j);
    // A detector without items has no item(0) to read, so -1 stands in for its offset.
    out += std::string("detector ") + det->name() + " items " + std::to_string(det->num_items()) +
           " offset0 " + std::to_string(det->num_items() ? det->item(0).offset : -1) + " impl " +
           (det->impl() ? det->impl()->get_name() : "-") + "\n";
  }
  out += "ids";
  for (int i = 0; i < base.get_num_primary(); ++i)
    out += " " + std::to_string(base.get_primary()[i]);
  out += " /";
  for (int i = 0; i < base.get_num_secondary(); ++i)
    out += " " + std::to_string(base.get_secondary()[i]);
  return out;
}

bool write_bytes(const std::string& path, const Bytes& bytes) {
  // Built from iterators, not from a C string, so zero bytes inside the block are kept.
  return base_test::write_text(path, std::string(bytes.begin(), bytes.end()));
}

}  // namespace

// Dumps a filled base and expects to get it back in each mode by three routes: the getters, the
// bytes of a second save, and working lookups.
TEST(DastBaseFile, RoundTripInReadAndMappedMode) {
  TempDir dir;
  base_test::Built built = base_test::build(dir.path().string());
  const DastBase& original = *built.base;
  // The offset is 512 + 513 = 1025. The same number is given to info_to_field() after loading,
  // which must lead back to item 0's field, index 0.
  ASSERT_EQ(original.get_detector(0)->item(0).offset, 2 * 256 + 513);
  const std::string path = dir.file("base.bin");
  ASSERT_EQ(original.dump(path.c_str(), nullptr), 0);
  const Bytes bytes = base_test::saved(original);
  AceAttach arena;
  const std::string config = original.config_string(&arena);
  EXPECT_EQ(config, "9-5-FIRST-" + std::to_string(original.get_field_type(0)) + "-ZIP-" +
                        std::to_string(original.get_field_type(1)) + "-CITY-" +
                        std::to_string(original.get_field_type(2)) + "-CODE-" +
                        std::to_string(original.get_field_type(3)) + "-REGION-" +
                        std::to_string(original.get_field_type(4)) + "-session-a-utf-8-2-1-");

  for (int mode : {AceWrap::kRead, AceWrap::kMap}) {
    SCOPED_TRACE(mode);
    BasePtr loaded(new DastBase());
    ASSERT_EQ(loaded->load(path.c_str(), mode, nullptr), 0);
    EXPECT_EQ(loaded->is_mapped(), mode == AceWrap::kMap);
    EXPECT_EQ(describe(*loaded), describe(original));
    // Saving the loaded base again compares everything that is stored, including values that
    // describe() does not read.
    EXPECT_EQ(base_test::saved(*loaded), bytes);
    // The configuration string is kept from the file and the digest is its MD5, so both can be
    // compared with the string of the base that was dumped.
    EXPECT_EQ(loaded->kept_config_string(), config);
    EXPECT_STREQ(loaded->config_digest(), MD5_from_string(config.c_str(), &arena));
    // The shared map reached its field, and the stored detectors still answer.
    EXPECT_EQ(loaded->get_info_map(4), loaded->get_shared_interval());
    EXPECT_NE(loaded->get_shared_interval(), nullptr);
    EXPECT_EQ(loaded->get_detector(0)->info_to_field(2 * 256 + 513), 0);
    // The cast holds only if loading made the implementation of the stored kind again; the 3 shows
    // that its own setting came back as well.
    EXPECT_EQ(static_cast<base_test::DigitsDetector*>(loaded->get_detector(1)->impl())->min_length,
              3);
    TeraScanGraphHandle graph =
        loaded->get_detector(0)->lookup("johnny", DastOptions::EXACT, nullptr);
    EXPECT_NE(graph.get(), nullptr);
    uint32_t* records = nullptr;
    // The return value is the number of records that hold "anna", so the field's index is usable
    // after loading and not merely present.
    EXPECT_EQ(loaded->get_base_field(0)->get_records_by_string("anna", &records, &arena, nullptr),
              2);

    // A second read replaces the first, into the fields and detectors it made.
    ASSERT_EQ(loaded->load(path.c_str(), mode, nullptr), 0);
    EXPECT_EQ(base_test::saved(*loaded), bytes);

    // A base constructed with the same fields reads the file into them.
    BasePtr constructed(new DastBase(base_test::kNumFields, base_test::kFieldNames, nullptr, "", "",
                                     "", 0, 0, "", 0, 0));
    // No types were set on these fields, and the file is accepted and supplies them. The next test
    // covers fields that already have a type.
    ASSERT_EQ(constructed->load(path.c_str(), mode, nullptr), 0);
    EXPECT_EQ(describe(*constructed), describe(original));
  }
}

// A base constructed with fields takes a file only if the field count matches and a type set
// beforehand agrees in its low 16 bits. Each refusal must leave the base as it was constructed.
TEST(DastBaseFile, ConstructedBasesRefuseFilesThatDoNotFitThem) {
  TempDir dir;
  base_test::Built built = base_test::build(dir.path().string(), false);
  const std::string path = dir.file("base.bin");
  ASSERT_EQ(built.base->dump(path.c_str(), nullptr), 0);
  const char* four[] = {"FIRST", "ZIP", "CITY", "CODE"};
  struct Case {
    const char* what;
    int fields;
    int typed_field;
    uint32_t type;
  };
  const uint32_t city = built.base->get_base_field(2)->get_type();
  // Flipping 0x8 changes the low half of the type and is refused. Flipping 0x400000 changes only a
  // bit above the low 16 and is accepted, so the last case is the one that loads.
  const Case cases[] = {
      {"fewer fields", 4, -1, 0},
      {"more fields", 6, -1, 0},
      {"a type differing in its low 16 bits", 5, 2, city ^ 0x8u},
      {"a type differing only above them", 5, 2, city ^ 0x400000u},
  };
  QuietReporter quiet;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<const char*> names(base_test::kFieldNames, base_test::kFieldNames + 5);
    if (c.fields == 4) names.assign(four, four + 4);
    if (c.fields == 6) names.push_back("EXTRA");
    auto make = [&] {
      // Session, encoding, version and numbers are set to values of their own so that anything
      // taken over from the file before the refusal shows in the comparison.
      BasePtr b(new DastBase(c.fields, names.data(), "s", "f", "d", "latin1", 3, 4, "v0", 1, 1));
      if (c.typed_field >= 0) b->get_base_field(c.typed_field)->set_type(c.type);
      return b;
    };
    // base and configured try to load, while twin is never touched and serves as the expected
    // state.
    BasePtr base = make(), twin = make(), configured = make();
    EXPECT_SETUP(configured->configure_field("FIRST", new TestEditMethod()));
    // For the last case (type ^ city) & 0xFFFF is 0, so it fits; for the 0x8 case it is 8, so it
    // does not.
    const bool fits = c.fields == 5 && (c.typed_field < 0 || !((c.type ^ city) & 0xFFFFu));
    for (int mode : {AceWrap::kRead, AceWrap::kMap}) {
      // The same base goes through both modes, so the mapped attempt also runs on a base that has
      // just refused a file.
      const int rc = base->load(path.c_str(), mode, nullptr);
      const int configured_rc = configured->load(path.c_str(), mode, nullptr);
      if (fits) {
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(configured_rc, 0);
        continue;
      }
      EXPECT_EQ(rc, -1);
      EXPECT_EQ(configured_rc, -1);
      // As constructed: the same texts, fields and types as its untouched twin, and a method
      // handed over before the read kept, empty.
      EXPECT_EQ(describe(*base), describe(*twin));
      EXPECT_EQ(base_test::saved(*base), base_test::saved(*twin));
      EXPECT_EQ(describe(*configured), describe(*twin));
      ASSERT_NE(configured->get_method(0), nullptr);
      // No items means that the file's strings were not put into the method before the load was
      // refused.
      EXPECT_EQ(configured->get_method(0)->get_num_items(), 0);
    }
  }
}

namespace {

// A "BASE6" block written value by value, for the read checks: every count and list the
// reader checks can be set to what a damaged file holds. Its fields and detectors are whole
// blocks of their own (named f0, f1 ... and d0, d1 ...), so that only the base's checks can
// refuse a count.
struct Block {
  int fields = 0;
  uint64_t detector_mask = 0;
  int detectors = 0;
  // Starts at 1 because id 0 is counted; a block with 0 records is one of the refused cases.
  unsigned int records = 1;
  int levels = 0;
  std::vector<int> primary, secondary;
  uint64_t shared_mask = 0;
  bool version = true;
  int trailing = 0;

  // Writes into a buffer of 131072 bytes and cuts it to the position reached. The buffer must hold
  // the widest block, with 64 fields and 64 detectors.
  Bytes bytes() const {
    Bytes out(1 << 17);
    AceFile f;
    f.init_write(out.data(), static_cast<int64_t>(out.size()));
    f.put_int(AceFile::kVersionMagic);
    EXPECT_TRUE(succeeded(f.put_magic("BASE6")));
    f.put_string("name");
    f.put_string("file");
    f.put_string("dir");
    f.put_int(1);
    f.put_int(fields);
    f.put_mask(detector_mask);
    for (int i = 0; i < fields; ++i) {
      DastBaseField field;
      EXPECT_SETUP(field.set_name(("f" + std::to_string(i)).c_str()));
      f.put_int(0);
      EXPECT_SETUP(field.save(&f));
    }
    f.put_int(detectors);
    for (int j = 0; j < detectors; ++j)
      EXPECT_SETUP(DastDetector(("d" + std::to_string(j)).c_str(), 0, 0, nullptr, false).save(&f));
    f.put_int(records);
    f.put_string("session");
    f.put_string("utf-8");
    f.put_int(0);
    f.put_int(0);
    f.put_int(levels);
    // Only a single value follows the level count, however large it is. A count of 0x7FFFFFFF
    // therefore claims far more than the file holds.
    if (levels > 0) f.put_int(1);
    // Also guards the vectors: a field count of -1 turned into size_t would ask for an impossible
    // length and throw.
    if (fields > 0) {
      const std::vector<int> field_levels(static_cast<size_t>(fields), -1);
      const std::vector<int> ranks(static_cast<size_t>(fields), 0);
      f.write(fields * 4, field_levels.data(), 8);
      f.write(fields * 4, ranks.data(), 8);
    }
    f.put_mask(shared_mask);
    for (const std::vector<int>* ids : {&primary, &secondary}) {
      f.put_int(static_cast<int>(ids->size()));
      for (int id : *ids) f.put_int(id);
    }
    // Without a version a null string is written, not left out, so the value after it stays at its
    // place.
    f.put_string(version ? "v1" : nullptr);
    f.put_huge(77LL);
    for (int i = 0; i < trailing; ++i) f.put_char('x');
    out.resize(static_cast<size_t>(f.get_position()));
    return out;
  }
};

}  // namespace

// The hand-written blocks first prove themselves by loading, at their smallest and at the largest
// counts. Only then does each case change one or two values, so that a refusal comes from that
// change and not from a faulty block.
TEST(DastBaseFile, DamagedBlocksFailAndLeaveTheBaseAsConstructed) {
  TempDir dir;
  const std::string path = dir.file("damaged.bin");
  // The intact hand-written block loads; without version it reads "".
  Block intact;
  ASSERT_TRUE(write_bytes(path, intact.bytes()));
  BasePtr probe(new DastBase());
  ASSERT_EQ(probe->load(path.c_str(), AceWrap::kRead, nullptr), 0);
  EXPECT_STREQ(probe->get_version(), "v1");
  EXPECT_EQ(probe->get_to_block_id(), 77);
  EXPECT_STREQ(probe->get_session(), "session");
  // As many fields and detectors as the masks and slots hold load too.
  Block widest = intact;
  widest.fields = widest.detectors = 64;
  // 63 is the last valid index with 64 fields, and repeated ids are accepted.
  widest.primary.assign(64, 63);
  widest.secondary.assign(64, 0);
  ASSERT_TRUE(write_bytes(path, widest.bytes()));
  // probe was constructed without fields, so it takes a file with any accepted field count, even
  // after loading another one.
  ASSERT_EQ(probe->load(path.c_str(), AceWrap::kMap, nullptr), 0);
  EXPECT_EQ(probe->get_num_fields(), 64);
  EXPECT_EQ(probe->get_num_detectors(), 64);
  EXPECT_STREQ(probe->get_field_name(63), "f63");
  Block unversioned = intact;
  unversioned.version = false;
  ASSERT_TRUE(write_bytes(path, unversioned.bytes()));
  ASSERT_EQ(probe->load(path.c_str(), AceWrap::kMap, nullptr), 0);
  EXPECT_STREQ(probe->get_version(), "");
  // The 77 is stored behind the version, so reading it correctly shows that a null version does
  // not shift the reader.
  EXPECT_EQ(probe->get_to_block_id(), 77);

  struct Case {
    const char* what;
    Block block;
  };
  auto with = [&](auto change) {
    Block b = intact;
    change(b);
    return b;
  };
  const Case cases[] = {
      {"data left unread", with([](Block& b) { b.trailing = 8; })},
      {"65 fields", with([](Block& b) { b.fields = 65; })},
      {"negative field count", with([](Block& b) { b.fields = -1; })},
      {"65 detectors", with([](Block& b) { b.detectors = 65; })},
      {"a primary id past 64 fields", with([](Block& b) {
         // With 64 fields the ids run from 0 to 63, so 64 is the first that names no field.
         b.fields = 64;
         b.primary = {64};
       })},
      {"a shared mask past the fields", with([](Block& b) {
         // Three fields use the bits 0 to 2; 0x8 is bit 3, the first one past them.
         b.fields = 3;
         b.shared_mask = 0x8;
       })},
      {"a detector mask without detectors", with([](Block& b) { b.detector_mask = 1; })},
      {"no record count for id 0", with([](Block& b) { b.records = 0; })},
      {"levels that do not fit the file", with([](Block& b) { b.levels = 0x7FFFFFFF; })},
      {"negative level count", with([](Block& b) { b.levels = -2; })},
      {"a shared mask naming no field", with([](Block& b) { b.shared_mask = 1; })},
      {"a primary id naming no field", with([](Block& b) { b.primary = {0}; })},
      {"65 primary ids", with([](Block& b) { b.primary.assign(65, 0); })},
      {"secondary ids without primary", with([](Block& b) { b.secondary = {0}; })},
  };
  QuietReporter quiet;
  // Loaded into a base that holds a loaded file, which the failure must not keep either.
  TempDir full_dir;
  base_test::Built built = base_test::build(full_dir.path().string(), false);
  const std::string full = full_dir.file("base.bin");
  ASSERT_EQ(built.base->dump(full.c_str(), nullptr), 0);
  // The bytes of a base that never loaded anything, the state required after each refusal.
  const Bytes fresh = base_test::saved(DastBase());
  for (const Case& c : cases) {
    ASSERT_TRUE(write_bytes(path, c.block.bytes()));
    for (int mode : {AceWrap::kRead, AceWrap::kMap}) {
      SCOPED_TRACE(std::string(c.what) + (mode ? " mapped" : " read"));
      BasePtr base(new DastBase());
      // Loading the good file first makes the test stricter: the refusal must also drop the
      // fields, detectors and strings that were already there.
      ASSERT_EQ(base->load(full.c_str(), mode, nullptr), 0);
      EXPECT_EQ(base->load(path.c_str(), mode, nullptr), -1);
      EXPECT_EQ(base_test::saved(*base), fresh);
      EXPECT_EQ(base->get_num_fields(), 0);
      EXPECT_EQ(base->get_num_detectors(), 0);
      EXPECT_EQ(base->get_num_records(), 1u);
      // The kept configuration string must go too, or it would still describe the file loaded
      // before.
      EXPECT_STREQ(base->kept_config_string(), "");
    }
  }
}

// A file that ends too early must be refused wherever it ends, and the base must then save the
// same bytes as an empty one.
TEST(DastBaseFile, EveryCutOfTheFileFailsCleanly) {
  TempDir dir;
  base_test::Built built = base_test::build(dir.path().string());
  const Bytes bytes = base_test::saved(*built.base);
  const std::string path = dir.file("cut.bin");
  const Bytes fresh = base_test::saved(DastBase());
  QuietReporter quiet;
  // Cuts spread over the file and at each of its last bytes; each mode refuses, leaving an
  // empty base.
  std::vector<size_t> cuts;
  // The cuts start with an empty file. The step of 397 is odd, so they fall on even and odd
  // positions alike.
  for (size_t n = 0; n + 1 < bytes.size(); n += 397) cuts.push_back(n);
  // The last 40 bytes are cut one by one, since a reader that misses an end check there would lose
  // only the final values. Keeping back below the size stops the unsigned subtraction from
  // wrapping.
  for (size_t back = 1; back <= 40 && back < bytes.size(); ++back)
    cuts.push_back(bytes.size() - back);
  for (size_t n : cuts) {
    ASSERT_TRUE(write_bytes(path, Bytes(bytes.begin(), bytes.begin() + static_cast<long>(n))));
    for (int mode : {AceWrap::kRead, AceWrap::kMap}) {
      DastBase base;
      // Any negative code will do here, unlike the exact -1 expected for the damaged blocks.
      ASSERT_LT(base.load(path.c_str(), mode, nullptr), 0) << n;
      ASSERT_EQ(base_test::saved(base), fresh) << n << " mode " << mode;
    }
  }
  // The uncut bytes load, which shows that the refusals above were caused by the cuts.
  DastBase whole;
  ASSERT_EQ(whole.read_with_magic(bytes.data(), static_cast<int64_t>(bytes.size())), 0);
}

TEST(DastBaseFile, UnsafeStoredDetectorNamesAreRefused) {
  TempDir dir;
  base_test::Built built = base_test::build(dir.path().string(), false);
  Bytes bytes = base_test::saved(*built.base);
  // Rename the stored detector "digits" in place: the same length, so the block stays whole.
  const std::string from = "digits";
  QuietReporter quiet;
  // Each replacement is six characters long like "digits". In "dig\0ts" the escape is a single
  // zero byte, so it counts 3 + 1 + 2.
  for (const char* to : {"dig/ts", "..gits", "dig\0ts"}) {
    Bytes damaged = bytes;
    int found = 0;
    for (size_t i = 0; i + from.size() <= damaged.size(); ++i)
      if (std::memcmp(damaged.data() + i, from.data(), from.size()) == 0) {
        // Copies a fixed six bytes, because a string copy would stop at the zero byte and leave
        // the old ending in place.
        std::memcpy(damaged.data() + i, to, from.size());
        ++found;
      }
    // The name may occur more than once in the block, and each occurrence is replaced. Finding
    // none would mean that the block was never damaged.
    ASSERT_GE(found, 1);
    DastBase base;
    EXPECT_EQ(base.read_with_magic(damaged.data(), static_cast<int64_t>(damaged.size())), -1) << to;
    // Detectors read before the bad name must be dropped as well, so the count is 0.
    EXPECT_EQ(base.get_num_detectors(), 0);
  }
}
