/*
 * Checks UUID values and the search method over them, from parsing text to refusing damaged saved
 * blocks. Uuid turns a text into two 64-bit halves and back; method_test::build feeds lines of
 * text and record id to a method, and lookup returns a map from displayed text to quality and ids.
 * Several tests save the built method, load it again and put the same expectations to both, so the
 * stored form has to answer like the one in memory. Displayed text is made with an AceAttach
 * arena, which the tests keep alive while they use the text. Null handles, empty results and
 * failed builds are distinct outcomes and are checked apart.
 */
#include "kernel/dime/typed/dime_uuid_method.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/dast/frame/dast_options.h"
#include "testing/capture_reporter.h"
#include "testing/method_driver.h"
#include "testing/quiet_reporter.h"
#include "testing/succeeded.h"

namespace {

using method_test::Cand;
using method_test::Found;
using method_test::Line;

// Lower case with dashes is also the default display form, so this text serves both as input and
// as expected output. Its version digit is 4, so it can be displayed.
constexpr const char* kDashed = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Gives null when the method is of another type. The pointer is borrowed: the caller's method
// keeps ownership.
DimeUuidMethod* as_uuid(DastBaseMethod* m) {
  return dynamic_cast<DimeUuidMethod*>(m);
}

// Copies the text into a std::string before the local arena is destroyed, and turns a null display
// into "<null>" so that it can be compared like any other text.
std::string shown(const Uuid& u, bool capital, bool no_sep) {
  AceAttach arena;
  const char* s = u.show(capital, no_sep, &arena);
  return s ? s : "<null>";
}

TEST(DimeUuid, RegisteredByNameAndMagic) {
  std::unique_ptr<DastBaseMethod> m(MagicConstructor<DastBaseMethod>::create("uuid"));
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->get_name(), "UUID");
  EXPECT_EQ(m->magic(), static_cast<uint32_t>(magic_number("MUUID")));
  EXPECT_NE(dast_build_options_parser("UUID", nullptr), nullptr);
  EXPECT_NE(dast_recall_options_parser("UUID", nullptr), nullptr);
  EXPECT_EQ(DimeUuidMethod_init(), 1);
  EXPECT_EQ(m->is_parallelizable(), 1);
  AceAttach arena;
  // Nothing has been built yet, and the item calls answer with -1, 0 or null rather than an empty
  // list.
  EXPECT_EQ(m->get_items(1, nullptr, &arena), -1);
  EXPECT_EQ(m->get_num_items(), -1);
  EXPECT_EQ(m->can_sort(), 0);
  EXPECT_EQ(m->get_item(0, &arena), nullptr);
}

TEST(DimeUuid, ParsesTexts) {
  struct Case {
    const char* text;
    int rc;
    const char* warning;  // empty: none
  };
  // Separators may be dashes, spaces or absent. One extra leading character passes, giving 37
  // characters, but a trailing space fails at the same length, so length alone does not decide.
  // The full braced form has 38 characters and fails. Empty and null texts fail without a warning.
  const Case cases[] = {
      {kDashed, 0, ""},
      {"0f8fad5bd9cb469fa16570867728950e", 0, ""},
      {"0F8FAD5B-D9CB-469F-A165-70867728950E", 0, ""},
      {"{0f8fad5b-d9cb-469f-a165-70867728950e", 0, ""},
      {" 0f8fad5b d9cb 469f a165 70867728950e", 0, ""},
      {"{0f8fad5b-d9cb-469f-a165-70867728950e}", -1,
       "Too long UUID: '{0f8fad5b-d9cb-469f-a165-70867728950e}'"},
      {"0f8fad5b-d9cb-469f-a165-70867728950e ", -1, "Too long UUID"},
      {"urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e", -1, "Too long UUID"},
      {"0f8fad5b-d9cb-469f-a165-70867728950", -1,
       "Too short UUID: '0f8fad5b-d9cb-469f-a165-70867728950'"},
      {"xyz", -1, "Too short UUID"},
      {"", -1, ""},
      {nullptr, -1, ""},
  };
  // Each accepted spelling must equal this value. The first 16 hex digits fill `first` and the
  // last 16 fill `second`, which the two constants below pin down.
  Uuid reference;
  ASSERT_EQ(reference.init(kDashed), 0);
  EXPECT_EQ(reference.first, 0x0f8fad5bd9cb469fULL);
  EXPECT_EQ(reference.second, 0xa16570867728950eULL);
  for (const auto& c : cases) {
    CaptureDefault capture;
    Uuid u;
    EXPECT_EQ(u.init(c.text), c.rc) << (c.text ? c.text : "null");
    if (c.rc == 0) EXPECT_TRUE(u.equal(reference)) << c.text;
    // The expected warning is searched for as a part of the output, while an empty one demands
    // that nothing at all was reported.
    if (*c.warning)
      EXPECT_NE(capture.all().find(c.warning), std::string::npos) << capture.all();
    else
      EXPECT_EQ(capture.all(), "") << (c.text ? c.text : "null");
  }
}

TEST(DimeUuid, ShowsAndCompares) {
  Uuid u;
  ASSERT_EQ(u.init(kDashed), 0);
  EXPECT_EQ(shown(u, false, false), kDashed);
  EXPECT_EQ(shown(u, false, true), "0f8fad5bd9cb469fa16570867728950e");
  EXPECT_EQ(shown(u, true, false), "0F8FAD5B-D9CB-469F-A165-70867728950E");
  EXPECT_EQ(shown(u, true, true), "0F8FAD5BD9CB469FA16570867728950E");
  // Version digit 0: no display form, also for the nil value.
  Uuid v0;
  ASSERT_EQ(v0.init("0f8fad5b-d9cb-069f-a165-70867728950e"), 0);
  EXPECT_EQ(shown(v0, false, false), "<null>");
  EXPECT_EQ(shown(Uuid::nil(), false, false), "<null>");
  EXPECT_TRUE(Uuid::nil().equal(Uuid{}));
  // Unsigned order of the halves.
  const Uuid lo{1, 0xFFFFFFFFFFFFFFFFULL}, hi{0x8000000000000000ULL, 0};
  // A signed comparison would take 0x8000000000000000 as negative and put hi before lo. The pair
  // also shows that the first half decides: the full second half of lo does not outweigh its
  // smaller first half.
  EXPECT_EQ(lo.compare(hi), -1);
  EXPECT_EQ(hi.compare(lo), 1);
  EXPECT_EQ(hi.compare(hi), 0);
  EXPECT_EQ((Uuid{1, 1}).compare(Uuid{1, 2}), -1);
  // The text overload parses its argument first, so spelling does not matter, and a text that
  // cannot be parsed compares as unequal.
  EXPECT_TRUE(u.equal("0F8FAD5BD9CB469FA16570867728950E"));
  QuietReporter quiet;
  EXPECT_FALSE(u.equal("nonsense"));
}

TEST(DimeUuid, RecallAndDisplayOptions) {
  auto b = method_test::build("uuid", "", "-capital -no_sep", method_test::numbered({kDashed}));
  ASSERT_GT(b.made, 0);
  AceAttach arena;
  EXPECT_STREQ(b.method->show(1, &arena), "0F8FAD5BD9CB469FA16570867728950E");
  Found f =
      method_test::lookup(*b.method, "0F8FAD5B-D9CB-469F-A165-70867728950E", DastOptions::EXACT);
  // The key of a found entry is the displayed text, so it follows the recall options and not the
  // spelling of the query or of the stored line.
  EXPECT_EQ(f, (Found{{"0F8FAD5BD9CB469FA16570867728950E", Cand{255, {1}}}}));
  // An empty option string clears both display options: the same record goes back to lower case
  // with dashes without a new build.
  EXPECT_EQ(b.method->configure_recall_options(""), 0);
  EXPECT_STREQ(b.method->show(1, &arena), kDashed);
  // The build numbered its single line as record 1, so ids on either side of it have nothing to
  // show.
  EXPECT_EQ(b.method->show(2, &arena), nullptr);
  EXPECT_EQ(b.method->show(0, &arena), nullptr);
  QuietReporter quiet;
  EXPECT_LT(b.method->configure_recall_options("-bogus"), 0);
}

TEST(DimeUuid, LookupModesAndQueries) {
  QuietReporter quiet;
  auto b =
      method_test::build("uuid", "-sorted", nullptr, method_test::numbered({kDashed, kDashed}));
  ASSERT_GT(b.made, 0);
  // These two modes are not supported by the method and yield a null handle, which differs from a
  // search that finds nothing.
  for (DastOptions::Call call : {DastOptions::FS_DETECT, DastOptions::FS_COMPLETE}) {
    TeraScanGraphHandle g = b.method->lookup(kDashed, call, nullptr);
    EXPECT_EQ(g.get(), nullptr);
  }
  // The other modes all act as an exact match: the same two records with quality 255.
  for (DastOptions::Call call :
       {DastOptions::EXACT, DastOptions::APPROX, DastOptions::DETECT, DastOptions::COMPLETE})
    EXPECT_EQ(method_test::lookup(*b.method, kDashed, call), (Found{{kDashed, Cand{255, {1, 2}}}}));
  EXPECT_EQ(method_test::lookup(*b.method, "", DastOptions::EXACT), Found{});
  EXPECT_EQ(b.method->lookup(nullptr, DastOptions::EXACT, nullptr).get(), nullptr);
  // An invalid query: an empty result, not a failure.
  TeraScanGraphHandle g = b.method->lookup("12345", DastOptions::EXACT, nullptr);
  ASSERT_NE(g.get(), nullptr);
  EXPECT_EQ(method_test::found_of(method_test::result_of(g.get())), Found{});
  // Unlike lookup, eval has no empty result for an invalid query and returns null. The query
  // object it gives for a valid one compares by value, with 255 for equal and 0 for anything else,
  // including a text that does not parse.
  TeraQueryRef q = b.method->eval(DastOptions::EXACT, "0F8FAD5BD9CB469FA16570867728950E", nullptr);
  ASSERT_NE(q.get(), nullptr);
  EXPECT_EQ(q->compare(kDashed), 255);
  EXPECT_EQ(q->compare("1f8fad5b-d9cb-469f-a165-70867728950e"), 0);
  EXPECT_EQ(q->compare("junk"), 0);
  EXPECT_EQ(b.method->eval(DastOptions::EXACT, "junk", nullptr).get(), nullptr);
}

TEST(DimeUuid, BuildFailures) {
  QuietReporter quiet;
  // Record infos must ascend.
  auto down = method_test::build("uuid", "", nullptr, {{kDashed, 5}, {kDashed, 3}});
  EXPECT_EQ(down.made, -1);
  // An invalid value fails the build unless it is skipped.
  const std::vector<Line> lines = {{kDashed, 1}, {"not a uuid", 2}, {"", 3}, {kDashed, 4}};
  // Record 2 is the one that fails here. The empty value of record 3 counts as no value, not as an
  // invalid one.
  EXPECT_EQ(method_test::build("uuid", "", nullptr, lines).made, -1);
  auto skipped = method_test::build("uuid", "-skip_invalid", nullptr, lines);
  ASSERT_GT(skipped.made, 0);
  // The build's return value is the number of entries stored, which need not be the number of
  // lines.
  EXPECT_EQ(as_uuid(skipped.method.get())->num_entries(), static_cast<uint32_t>(skipped.made));
  EXPECT_EQ(method_test::lookup(*skipped.method, kDashed, DastOptions::EXACT),
            (Found{{kDashed, Cand{255, {1, 4}}}}));
}

// The nil UUID finds the records that hold it and no record without a value, whatever form the
// block index takes: records without a value (empty, skipped as invalid) far apart, inside a
// run of records with values, and inside the key range of a direct index (record 0 too).
TEST(DimeUuid, NilQueryFindsOnlyNilValues) {
  QuietReporter quiet;
  const std::string nil = "00000000-0000-0000-0000-000000000000";
  struct Case {
    const char* name;
    std::vector<Line> lines;
    std::vector<uint32_t> nil_records;
  };
  std::vector<Line> run;  // infos 10..40 with a value, but for three without one
  // Of the 31 records, 20, 25 and 30 end up without a value and 35 holds nil. Each sits between
  // valued neighbours, so a gap mistaken for a zero value would turn up in the nil lookup.
  for (uint32_t info = 10; info <= 40; ++info)
    run.push_back({info == 20   ? "bad"
                   : info == 25 ? ""
                   : info == 30 ? "1234"
                   : info == 35 ? nil
                                : kDashed,
                   info});
  const Case cases[] = {
      {"apart", {{kDashed, 10}, {"bad", 100}, {nil, 1000}, {"", 10000}, {"1234", 100000}}, {1000}},
      {"in a run", run, {35}},
      {"direct",
       {{kDashed, 1},
        {kDashed, 2},
        {nil, 3},
        {"", 4},
        {kDashed, 5},
        {"bad", 6},
        {kDashed, 7},
        {kDashed, 8}},
       {3}},
  };
  // Both option sets skip invalid values, since the cases contain texts such as "bad" that would
  // otherwise fail the build.
  for (const Case& c : cases)
    for (const char* options : {"-skip_invalid", "-skip_invalid -sorted"}) {
      auto b = method_test::build("uuid", options, nullptr, c.lines);
      ASSERT_GT(b.made, 0) << c.name << " " << options;
      std::vector<uint32_t> dashed;
      for (const Line& l : c.lines)
        if (l.text == kDashed) dashed.push_back(l.id);
      // Nil has version digit 0 and so no display form; its records are therefore found under the
      // key "<null>".
      const Found want_nil = {{"<null>", Cand{255, c.nil_records}}};
      const Found want_dashed = {{kDashed, Cand{255, dashed}}};
      auto again = method_test::round_trip(*b.method, method_test::kMapped);
      ASSERT_EQ(again.rc, 0) << c.name;
      // The mapped copy must tell nil from missing values just as the method in memory does.
      for (DastBaseMethod* m : {b.method.get(), again.method.get()}) {
        EXPECT_EQ(method_test::lookup(*m, nil.c_str(), DastOptions::EXACT), want_nil)
            << c.name << " " << options;
        EXPECT_EQ(method_test::lookup(*m, kDashed, DastOptions::EXACT), want_dashed)
            << c.name << " " << options;
      }
      // Every record with a value shows it; the others show nothing.
      AceAttach arena;
      for (const Line& l : c.lines) {
        // A nil record shows null just like a record without a value, so show cannot tell the two
        // apart; the lookups above do.
        const bool valued = l.text == kDashed || l.text == nil;
        EXPECT_EQ(b.method->show(l.id, &arena) != nullptr, valued && l.text != nil)
            << c.name << " " << l.id;
      }
    }
}

std::string random_uuid(std::mt19937& rng, int pool) {
  // A small pool gives repeats; the version digit is never 0, so every value displays.
  const uint32_t k = rng() % static_cast<uint32_t>(pool);
  char text[40];
  // The first multiplier is odd, so different k give different first groups. For example, k = 1
  // gives 9e3779b1-0001-4001-0007-000000009e37, which is 36 characters and fits the buffer with
  // its terminator.
  std::snprintf(text, sizeof text, "%08x-%04x-4%03x-%04x-%012x", k * 2654435761u, k % 65536,
                k % 4096, (k * 7) % 65536, k * 40503u);
  return text;
}

// Random fields with repeats, invalid and empty values: lookups with and without "sorted",
// built and read back in every mode, give the records of a plain multimap.
TEST(DimeUuid, MatchesMultimapReference) {
  QuietReporter quiet;
  std::mt19937 rng(122);
  for (int round = 0; round < 8; ++round) {
    // Even rounds include invalid texts and build with -skip_invalid. In odd rounds the same draw
    // falls through to a valid value, because an invalid one would fail the build.
    const bool skip = round % 2 == 0;
    std::vector<Line> lines;
    std::multimap<std::string, uint32_t> reference;
    uint32_t info = 0;
    const int n = 1 + static_cast<int>(rng() % 120);
    for (int i = 0; i < n; ++i) {
      // Steps of 1 to 6 keep the ids ascending, as the build requires, and leave gaps between
      // records.
      info += 1 + rng() % 6;
      const int kind = static_cast<int>(rng() % 10);
      if (kind == 0) {
        lines.push_back({"", info});
      } else if (kind == 1 && skip) {
        lines.push_back({"no-uuid-" + std::to_string(i), info});
      } else {
        // The pool grows from 1 value in round 0 to 36 in round 7, so the rounds go from all
        // repeats to mostly different values.
        std::string v = random_uuid(rng, 1 + round * 5);
        // About a third of the values are stored in capitals without dashes; they must still be
        // found together with the dashed spelling.
        if (rng() % 3 == 0) {
          Uuid u;
          EXPECT_SETUP(u.init(v.c_str()));
          AceAttach arena;
          v = u.show(true, true, &arena);
        }
        Uuid u;
        EXPECT_SETUP(u.init(v.c_str()));
        AceAttach arena;
        // The reference key is the default display form, so both spellings of a value fall under
        // one key, the same one lookup reports.
        reference.insert({u.show(false, false, &arena), info});
        lines.push_back({v, info});
      }
    }
    std::set<std::string> queries;
    for (const auto& [k, _] : reference) queries.insert(k);
    // A draw from a million values is most likely absent from the data, which tests a query
    // without a match. The expectation comes from the reference, so a chance hit does no harm.
    queries.insert(random_uuid(rng, 1000000));
    for (const char* sorted : {"", "-sorted"}) {
      const std::string options = std::string(sorted) + (skip ? " -skip_invalid" : "");
      auto b = method_test::build("uuid", options.c_str(), nullptr, lines);
      ASSERT_GE(b.made, 0) << options;
      std::vector<method_test::Loaded> loaded;
      for (auto mode : {method_test::kBuffer, method_test::kFile, method_test::kMapped}) {
        loaded.push_back(method_test::round_trip(*b.method, mode));
        ASSERT_EQ(loaded.back().rc, 0) << options << " mode " << mode;
        // Buffer and mapped loads leave the method using the block in place, while a file load
        // does not. An empty method reports false in every mode.
        EXPECT_EQ(as_uuid(loaded.back().method.get())->mapped(),
                  mode != method_test::kFile && b.made > 0);
      }
      // These raw pointers borrow from b and loaded, both of which outlive the loop over them.
      std::vector<DastBaseMethod*> methods = {b.method.get()};
      for (auto& l : loaded) methods.push_back(l.method.get());
      for (DastBaseMethod* m : methods) {
        for (const auto& q : queries) {
          // Stays empty when the reference has no such key, so lookup must then return no entry at
          // all, not an entry without ids.
          Found expected;
          auto [from, to] = reference.equal_range(q);
          for (auto it = from; it != to; ++it) {
            expected[q].quality = 255;
            expected[q].ids.push_back(it->second);
          }
          for (auto& [_, c] : expected) std::sort(c.ids.begin(), c.ids.end());
          ASSERT_EQ(method_test::lookup(*m, q.c_str(), DastOptions::EXACT), expected)
              << options << " " << q;
        }
        AceAttach arena;
        for (const auto& [text, id] : reference) ASSERT_STREQ(m->show(id, &arena), text.c_str());
      }
    }
  }
}

TEST(DimeUuid, ConfigurationCarriesOverAndCleans) {
  QuietReporter quiet;
  auto b = method_test::build("uuid", "-sorted", "-capital", method_test::numbered({kDashed}));
  // Bits already set stay set.
  ASSERT_EQ(b.method->configure_build_options("-skip_invalid", nullptr), 0);
  // The build set one flag bit and the later call added another, giving 3; replacing the flags
  // would have lost the first.
  EXPECT_EQ(as_uuid(b.method.get())->flags(), 3);
  DimeUuidMethod other;
  // Takes over the build flags and recall options but none of the data, hence the zero entries. A
  // source of another method type is refused below.
  EXPECT_EQ(other.reconfigure(b.method.get()), 0);
  EXPECT_EQ(other.flags(), 3);
  EXPECT_TRUE(other.recall_options().capital);
  EXPECT_EQ(other.num_entries(), 0u);
  std::unique_ptr<DastBaseMethod> direct(MagicConstructor<DastBaseMethod>::create("direct"));
  EXPECT_EQ(other.reconfigure(direct.get()), -1);
  // Cleaning drops the entries and keeps the configuration, so the flags are still 3.
  EXPECT_EQ(b.method->clean(), 0);
  EXPECT_EQ(as_uuid(b.method.get())->num_entries(), 0u);
  EXPECT_EQ(as_uuid(b.method.get())->flags(), 3);
  CaptureDefault capture;
  // Enabling needs an extension attached beforehand and fails with a message without one;
  // disabling has nothing to undo and succeeds.
  EXPECT_EQ(b.method->set_instant_enabled(true), -1);
  EXPECT_NE(capture.all().find("Uuid method has no instant extension.\n"), std::string::npos);
  EXPECT_EQ(b.method->set_instant_enabled(false), 0);
}

// A loaded block whose counts disagree, or whose sorted positions are no permutation, is
// refused and leaves the method empty.
TEST(DimeUuid, ReadRefusesInconsistentBlocks) {
  QuietReporter quiet;
  auto b = method_test::build("uuid", "-sorted", nullptr,
                              {{kDashed, 10}, {"1f8fad5b-d9cb-469f-a165-70867728950e", 1000}});
  ASSERT_EQ(b.made, 2);
  const std::vector<uint8_t> good = method_test::saved(*b.method);
  // Takes the bytes by value, so the block stays alive for the whole read and no call can alter
  // `good`. The unchanged block is read first, to show that later failures come from the changes
  // made.
  auto read = [](std::vector<uint8_t> bytes) {
    AceFile file;
    EXPECT_SETUP(file.init_read(bytes.data(), static_cast<int64_t>(bytes.size())));
    file.get_large();
    DimeUuidMethod m;
    const int rc = m.read(&file);
    if (rc < 0) EXPECT_EQ(m.num_entries(), 0u);
    return rc;
  };
  EXPECT_EQ(read(good), 0);
  // The entry count follows magic, stored word, "UUROP" and two bools: offset 16.
  std::vector<uint8_t> count = good;
  // Two entries were built, so a count of 3 disagrees with the rest of the block.
  count[16] = 3;
  EXPECT_EQ(read(count), -1);
  // The sorted array is the last 8 bytes: make both positions 0.
  std::vector<uint8_t> perm = good;
  // Two positions of 4 bytes each: with both 0, entry 0 appears twice and entry 1 is missing, so
  // they are no permutation.
  for (size_t i = perm.size() - 8; i < perm.size(); ++i) perm[i] = 0;
  EXPECT_EQ(read(perm), -1);
  // Drops the last sorted position, so the block ends before the data its counts call for.
  std::vector<uint8_t> cut(good.begin(), good.end() - 4);
  EXPECT_EQ(read(cut), -1);
}

}  // namespace
