/*
 * Exercises the alias set kept in a file map, where an alias string together with a penalty leads
 * to an alias id. Tests add pairs under the writer lock, either directly with a given id or
 * through an owner that hands out base ids, and read them back by lookup, by position, from a
 * second mapping or from another process. The owner used here records each insertion and link, so
 * ids spent and calls made can be compared exactly. The last test covers the result list of an
 * alias generator, which needs no map.
 */
#include "kernel/dast/instant/dast_instant_aliases.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_file_map_mem.h"
#include "testing/alias_test_generator.h"
#include "testing/capture_reporter.h"
#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;

struct Fixture {
  explicit Fixture(const std::string& base) : mem(base.c_str(), 1u << 14), set(&mem) {
    // The first mapping of a path creates the set's items, a later one loads them. The commit
    // comes before the lock, and ok turns true only if all three steps returned 0, which is why
    // the tests assert it first.
    ok = (mem.attached() ? set.load() : set.create()) == 0 && mem.commit() == 0 &&
         mem.lock_writer() == 0;
  }
  ~Fixture() { mem.unlock_writer(); }
  // Has to stand before set, which is constructed with its address and is destroyed before it.
  AceFileMapMem mem;
  InstantAliasSet set;
  bool ok = false;
};

// The field side of an alias in plain memory: a base-id counter, the field's strings, the
// method's insertions and the links.
class PlainField : public DastInstantAliasOwner {
 public:
  explicit PlainField(uint32_t next) : next_(next) {}
  uint32_t get_base_id(const char* s) override {
    auto it = strings.find(s);
    return it == strings.end() ? kNone : it->second;
  }
  // Spends an id on each call, even for a known string, because emplace leaves an existing entry
  // alone. From 50 on, a second call for "Liz" returns 51 while the map still says 50.
  uint32_t new_base_id(const char* s) override {
    uint32_t id = next_++;
    strings.emplace(s, id);  // the first id of a string stays its id
    return id;
  }
  bool has_method() const override { return method; }
  // The string is recorded before the failure is returned, so inserted counts attempts and not
  // successes.
  int add_method_item(uint32_t base_id, const char* s) override {
    inserted.emplace_back(base_id, s);
    return fail_method ? -1 : 0;
  }
  int link_alias(uint32_t entry, uint32_t base_id, uint32_t alias_id, int32_t penalty) override {
    links.emplace_back(entry, base_id, alias_id, penalty);
    return 0;
  }
  const char* field_name() const override { return "FIRST"; }

  std::map<std::string, uint32_t> strings;
  std::vector<std::pair<uint32_t, std::string>> inserted;
  std::vector<std::tuple<uint32_t, uint32_t, uint32_t, int32_t>> links;
  bool method = true;
  bool fail_method = false;
  uint32_t next() const { return next_; }

 private:
  uint32_t next_;
};

// Each pair fills two words, the penalty and then the alias id, so n pairs take 2 * n values. They
// are copied out before the arena goes out of scope. A negative count gives an empty vector too,
// so a caller can't tell a failure from a position without pairs.
std::vector<uint32_t> pairs_of(InstantAliasSet& set, uint32_t position) {
  AceAttach arena;
  uint32_t* values = nullptr;
  int n = set.get_pairs(position, &values, &arena);
  return n > 0 ? std::vector<uint32_t>(values, values + 2 * n) : std::vector<uint32_t>();
}

TEST(InstantAliasSet, OneStringTwoPenaltiesTwoAliasIds) {
  TempDir dir;
  Fixture f(dir.file("a"));
  ASSERT_TRUE(f.ok);
  EXPECT_EQ(f.set.getID("Bill", 2), kNone);
  ASSERT_EQ(f.set.addAlias("Bill", 2, 900), 0);
  ASSERT_EQ(f.set.addAlias("Bill", 5, 901), 0);
  ASSERT_EQ(f.set.addAlias("Will", 2, 902), 0);
  EXPECT_EQ(f.set.getID("Bill", 2), 900u);
  EXPECT_EQ(f.set.getID("Bill", 5), 901u);
  // The string, its case and the penalty must all match: a known string with an unused penalty is
  // as unknown as "bill".
  EXPECT_EQ(f.set.getID("Bill", 3), kNone);
  EXPECT_EQ(f.set.getID("bill", 2), kNone);
  EXPECT_EQ(f.set.getID(nullptr, 2), kNone);
  EXPECT_EQ(f.set.get_num_strings(), 2u);  // one position for both penalties of "Bill"
  EXPECT_EQ(pairs_of(f.set, 0), (std::vector<uint32_t>{2, 900, 5, 901}));
  EXPECT_EQ(pairs_of(f.set, 1), (std::vector<uint32_t>{2, 902}));
  // The string decides first and the penalty only breaks ties: "Will" sorts after "Bill" although
  // its penalty -7 is the smallest of the three.
  AliasEntry a{"Bill", 2}, b{"Bill", 5}, c{"Will", -7};
  EXPECT_LT(AliasEntry::compare(a, b), 0);
  EXPECT_GT(AliasEntry::compare(c, b), 0);
  EXPECT_EQ(AliasEntry::compare(a, a), 0);
}

TEST(InstantAliasSet, SecondAttachFindsTheFirstPair) {
  TempDir dir;
  const std::string base = dir.file("a");
  {
    // The inner scope ends the first mapping and gives up its writer lock before the second
    // fixture maps the same path and locks it.
    Fixture f(base);
    ASSERT_TRUE(f.ok);
    ASSERT_EQ(f.set.addAlias("Bob", -3, 77), 0);
    ASSERT_EQ(f.set.addAlias("Rob", 1, 78), 0);
  }
  Fixture g(base);
  ASSERT_TRUE(g.ok);
  EXPECT_EQ(g.mem.attached(), 1u);
  EXPECT_EQ(g.set.local_pairs(), 2u);  // rebuilt on load
  EXPECT_EQ(g.set.getID("Bob", -3), 77u);
  EXPECT_EQ(g.set.getID("Rob", 1), 78u);
}

TEST(InstantAliasSet, NewAliasStringTakesTwoBaseIds) {
  TempDir dir;
  Fixture f(dir.file("a"));
  ASSERT_TRUE(f.ok);
  PlainField field(50);
  EXPECT_EQ(f.set.add_alias(&field, 3, "Liz", 4, nullptr), 51u);  // 50 the string, 51 the pair
  EXPECT_EQ(field.next(), 52u);
  EXPECT_EQ(field.strings.at("Liz"), 50u);
  // The same pair again: no new id, no second insertion into the method.
  EXPECT_EQ(f.set.add_alias(&field, 4, "Liz", 4, nullptr), 51u);
  EXPECT_EQ(field.next(), 52u);
  // Another penalty of a known string: one new id, for the pair.
  EXPECT_EQ(f.set.add_alias(&field, 5, "Liz", 6, nullptr), 52u);
  EXPECT_EQ(field.next(), 53u);
  // Three calls give two insertions, since the repeated pair adds none, but three links, one for
  // each entry. Both insertions carry the string's id 50, not the pair ids 51 and 52.
  EXPECT_EQ(field.inserted,
            (std::vector<std::pair<uint32_t, std::string>>{{50, "Liz"}, {50, "Liz"}}));
  using Link = std::tuple<uint32_t, uint32_t, uint32_t, int32_t>;
  EXPECT_EQ(field.links, (std::vector<Link>{{3, 50, 51, 4}, {4, 50, 51, 4}, {5, 50, 52, 6}}));
}

TEST(InstantAliasSet, FailingMethodKeepsTheLinks) {
  TempDir dir;
  Fixture f(dir.file("a"));
  ASSERT_TRUE(f.ok);
  PlainField field(10);
  field.fail_method = true;
  CaptureReporter rep;
  // "Kate" takes 10 for the string and 11 for the pair. The failed insertion is reported, yet the
  // alias id is returned and the link is made.
  EXPECT_EQ(f.set.add_alias(&field, 1, "Kate", 1, &rep), 11u);
  EXPECT_EQ(rep.all(), "Field FIRST: Alias string 'Kate' couldn't be inserted to method.\n");
  EXPECT_EQ(field.links.size(), 1u);
  field.method = false;  // an unscanned field is never asked
  rep.clear();
  // "Katy" is a new string and takes 12, its pair 13. The one recorded insertion is still that of
  // "Kate".
  EXPECT_EQ(f.set.add_alias(&field, 2, "Katy", 1, &rep), 13u);
  EXPECT_EQ(rep.all(), "");
  EXPECT_EQ(field.inserted.size(), 1u);
}

TEST(InstantAliasSet, WritesNeedTheLock) {
  TempDir dir;
  Fixture f(dir.file("a"));
  ASSERT_TRUE(f.ok);
  f.mem.unlock_writer();
  PlainField field(10);
  CaptureDefault capture;
  // Each call refuses with its own failure value. The refusal comes before an id is asked of the
  // field, whose counter stays at 10.
  EXPECT_EQ(f.set.addAlias("Tom", 1, 5), -1);
  EXPECT_EQ(f.set.add_alias(&field, 1, "Tom", 1, nullptr), kNone);
  EXPECT_EQ(field.next(), 10u);
  EXPECT_EQ(f.set.get_num_strings(), 0u);
}

// A pair that another process adds after this one attached is found in the shared items: no
// alias id is made twice, and the method does not get the string again.
TEST(InstantAliasSet, PairsOfAnotherProcessAreReused) {
  TempDir dir;
  const std::string base = dir.file("a");
  Fixture f(base);
  ASSERT_TRUE(f.ok);
  PlainField field(100);
  ASSERT_EQ(f.set.add_alias(&field, 1, "Ann", 1, nullptr), 101u);
  // The child's fixture needs the writer lock, so the parent gives it up here and takes it again
  // only after the child has ended.
  f.mem.unlock_writer();
  ChildProcess child([&](ChildProcess&) {
    Fixture g(base);
    if (!g.ok || g.set.getID("Ann", 1) != 101) return 1;
    PlainField other(200);
    // The child's field knows "Ann" under the parent's base id 100, so only the pair takes an id,
    // 200. "Anne" is new there: 201 for the string, 202 for the pair.
    other.strings.emplace("Ann", 100);
    if (g.set.add_alias(&other, 2, "Ann", 7, nullptr) != 200) return 2;
    if (g.set.add_alias(&other, 3, "Anne", 1, nullptr) != 202) return 3;
    return 0;
  });
  ASSERT_EQ(child.wait(), 0);
  ASSERT_EQ(f.mem.lock_writer(), 0);
  // Only the pair added by this process is held locally, so the lookup on the next line has to get
  // 200 from the shared items.
  EXPECT_EQ(f.set.local_pairs(), 1u);
  EXPECT_EQ(f.set.getID("Ann", 7), 200u);
  // Gives the parent's field the base id that the child used for "Anne". The pair is then found as
  // 202, and the counter stays at 102, after 100 and 101 went to "Ann".
  field.strings.emplace("Anne", 201);
  EXPECT_EQ(f.set.add_alias(&field, 4, "Anne", 1, nullptr), 202u);
  EXPECT_EQ(field.next(), 102u);  // no id taken
  EXPECT_EQ(field.inserted.size(), 1u);
  EXPECT_EQ(f.set.get_num_strings(), 2u);
  EXPECT_EQ(pairs_of(f.set, 0), (std::vector<uint32_t>{1, 101, 7, 200}));
}

TEST(InstantAliasSet, FailedLoadLeavesAnEmptySet) {
  TempDir dir;
  const std::string base = dir.file("a");
  {
    AceFileMapMem mem(base.c_str(), 1u << 14);
    DastFileMapIndex strings(&mem, 0, 64, nullptr);  // the strings without the pairs
    ASSERT_EQ(strings.create(), 0);
    ASSERT_EQ(mem.commit(), 0);
  }
  // The file now holds the string index alone, so loading gets past it and then fails on the next
  // item. The getters must still answer as for an empty set.
  AceFileMapMem mem(base.c_str(), 1u << 14);
  InstantAliasSet set(&mem);
  CaptureDefault capture;
  EXPECT_EQ(set.load(), -1);
  EXPECT_NE(capture.all().find("Trying to attach an item behind the last item"), std::string::npos)
      << capture.all();
  EXPECT_EQ(set.get_num_strings(), 0u);
  EXPECT_EQ(set.getID("x", 1), kNone);
}

TEST(DastAliasGenResult, CopiesIntoTheGeneratorsArena) {
  TestScriptGenerator generator;
  DastAliasGenResult result(&generator);
  std::string text = "Robert";
  EXPECT_EQ(result.add_alias(text.c_str(), 3), 1);
  EXPECT_EQ(result.add_alias("Bob", 5), 2);
  // Overwriting the source shows that the entry has a copy of its own: the list must still read
  // "Robert".
  text = "changed";
  ASSERT_NE(result.aliases, nullptr);
  EXPECT_STREQ(result.aliases->alias, "Bob");  // newest first
  EXPECT_EQ(result.aliases->alias_number, -1);
  ASSERT_NE(result.aliases->next, nullptr);
  EXPECT_STREQ(result.aliases->next->alias, "Robert");
  EXPECT_NE(result.aliases->next->alias, text.c_str());
  EXPECT_EQ(result.aliases->next->penalty, 3);
  EXPECT_EQ(result.count, 2);
}

}  // namespace
