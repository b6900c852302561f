/*
 * Tests the registry that ties object addresses to type names and to the integer handles by which
 * scripts name them. Entries are either owned by the script or borrowed from a parent entry, and
 * erasing a parent takes its borrowed parts along. Most tests enter made-up addresses, query them
 * and compare the registry's size; the last registry test runs random operations against a simple
 * model. The registry is shared by the whole process, so the fixture empties it around each test,
 * but handle numbers go on rising.
 */
#include "support/tie/tie_registry.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/tie/tie_types.h"

namespace {

// Addresses that are never dereferenced.
const void* at(intptr_t address) {
  return reinterpret_cast<const void*>(address);
}
// The handle of the object entered at `address`.
int64_t h(intptr_t address) {
  // Gives 0 for an address that is not entered, so a lookup through it tests the handle 0.
  return tie_handle_of(at(address));
}

class TieRegistry : public ::testing::Test {
 protected:
  // Emptied before as well as after, since other tests in the process may have left entries
  // behind.
  void SetUp() override { tie_cleanup(); }
  void TearDown() override { tie_cleanup(); }
};

TEST_F(TieRegistry, DeclareReportsNewSameAndRetyped) {
  EXPECT_EQ(tie_declare("P8TeraAuto", at(0x1000)), 0);
  EXPECT_EQ(tie_declare("P8TeraAuto", at(0x1000)), 1);
  // An equal text at another address still counts as the same type.
  std::string copy = "P8TeraAuto";
  EXPECT_EQ(tie_declare(copy.c_str(), at(0x1000)), 1);
  // The -1 reports a change and not a refusal: the new name has replaced the old one, as the next
  // line shows.
  EXPECT_EQ(tie_declare("P7TeraMap", at(0x1000)), -1);
  EXPECT_STREQ(tie_type(at(0x1000)), "P7TeraMap");
  EXPECT_EQ(tie_registry_size(), 1u);
  // A null pointer also returns 0 but enters nothing, so 0 alone does not prove a new entry.
  EXPECT_EQ(tie_declare("P7TeraMap", nullptr), 0);
  EXPECT_EQ(tie_registry_size(), 1u);
}

TEST_F(TieRegistry, LookupNeedsTheExactTypeName) {
  // The const type is spelled PK7TeraMap and the plain one P7TeraMap. Neither stands in for the
  // other, so a script cannot pass a const object where a mutable one is asked.
  tie_declare(TieTypeName<const TeraMap*>::value, at(0x2000));
  tie_declare(TieTypeName<TeraMap*>::value, at(0x3000));
  EXPECT_EQ(tie_lookup(h(0x2000), "PK7TeraMap"), at(0x2000));
  EXPECT_EQ(tie_lookup(h(0x2000), "P7TeraMap"), nullptr);
  EXPECT_EQ(tie_lookup(h(0x3000), "PK7TeraMap"), nullptr);
  EXPECT_EQ(tie_lookup(h(0x4000), "P7TeraMap"), nullptr);
  EXPECT_EQ(tie_lookup(0, "P7TeraMap"), nullptr);
}

TEST_F(TieRegistry, TypeAndEraseOfUnknownAddressesChangeNothing) {
  tie_declare("P8TeraAuto", at(0x1000));
  EXPECT_EQ(tie_type(at(0x5000)), nullptr);
  EXPECT_EQ(tie_erase(nullptr), 0);
  EXPECT_EQ(tie_erase(at(0x5000)), 0);
  EXPECT_EQ(tie_registry_size(), 1u);
  // The return value is 0 for known and unknown addresses alike; only the size and the type lookup
  // tell whether something went.
  EXPECT_EQ(tie_erase(at(0x1000)), 0);
  EXPECT_EQ(tie_type(at(0x1000)), nullptr);
  EXPECT_EQ(tie_registry_size(), 0u);
}

TEST_F(TieRegistry, WalkIsInHandleOrderAndErasesMarkedEntries) {
  tie_declare("P8TeraAuto", at(0x30));
  tie_declare("P7TeraMap", at(-0x40));
  tie_declare("P8TeraAuto", at(0x10));
  tie_declare("P7TeraMap", at(0x20));
  // Handles rise in the order of entry, so the walk is expected in this order and not by address,
  // where -0x40 would come first.
  const std::vector<int64_t> entered{h(0x30), h(-0x40), h(0x10), h(0x20)};
  std::vector<int64_t> seen;
  // The callback answers 1 to erase the entry, 0 to keep it and a negative number to stop.
  int erased = tie_registry_walk([&](int64_t handle, const char* type_name) {
    seen.push_back(handle);
    return std::string(type_name) == "P8TeraAuto" ? 1 : 0;
  });
  EXPECT_EQ(erased, 2);
  EXPECT_EQ(seen, entered);
  EXPECT_EQ(tie_registry_size(), 2u);
  EXPECT_EQ(tie_type(at(0x10)), nullptr);
  EXPECT_STREQ(tie_type(at(0x20)), "P7TeraMap");

  // A stop ends the walk; what was marked before it is still erased.
  const int64_t first = entered[1];
  // The entries at -0x40 and 0x20 are left. The first is marked, the second stops the walk, so the
  // result is -5 instead of a count and one entry remains.
  int rc = tie_registry_walk([&](int64_t handle, const char*) { return handle == first ? 1 : -5; });
  EXPECT_EQ(rc, -5);
  EXPECT_EQ(tie_registry_size(), 1u);
}

// A handle names one object for good: erased, it stays unknown, also when another object is
// entered at the same address (of the same type), and a new object never gets an old name.
TEST_F(TieRegistry, HandlesAreNeverGivenTwice) {
  int64_t first = 0;
  ASSERT_EQ(tie_declare("P10TeraResult", at(0x100), &first), 0);
  EXPECT_GT(first, 0);
  EXPECT_EQ(tie_handle_of(at(0x100)), first);
  EXPECT_EQ(tie_object(first), at(0x100));
  int64_t again = 0;
  EXPECT_EQ(tie_declare("P10TeraResult", at(0x100), &again), 1);
  EXPECT_EQ(again, first);
  std::set<int64_t> given{first};
  // The same address is erased and entered again 100 times, and after each round every handle
  // given before must be unknown. A table that recycled numbers or went by address alone would
  // fail here.
  for (int round = 0; round < 100; ++round) {
    tie_erase(at(0x100));
    EXPECT_EQ(tie_handle_of(at(0x100)), 0);
    int64_t next = 0;
    ASSERT_EQ(tie_declare("P10TeraResult", at(0x100), &next), 0);
    EXPECT_TRUE(given.insert(next).second) << next;
    for (int64_t old : given)
      if (old != next) {
        EXPECT_EQ(tie_lookup(old, "P10TeraResult"), nullptr) << old;
        EXPECT_EQ(tie_type(old), nullptr) << old;
      }
  }
  // Emptying the registry does not start the names again.
  tie_cleanup();
  int64_t after = 0;
  tie_declare("P10TeraResult", at(0x100), &after);
  // The set is sorted, so its last element is the highest handle given so far.
  EXPECT_GT(after, *given.rbegin());
  EXPECT_EQ(tie_lookup(after, "P10TeraResult"), at(0x100));
  // The next number has not been given yet and must not find anything.
  EXPECT_EQ(tie_lookup(after + 1, "P10TeraResult"), nullptr);
  EXPECT_EQ(tie_lookup(0, "P10TeraResult"), nullptr);
}

// A result lends its query and the query lends a part of its own: the tree of owners.
TEST_F(TieRegistry, BorrowedEntriesDieWithTheirOwner) {
  ASSERT_EQ(tie_declare("P10TeraResult", at(0x100)), 0);
  // The parent has to be registered first, so the tree is built from the top down.
  ASSERT_EQ(tie_declare_borrowed("P9TeraQuery", at(0x200), at(0x100)), 0);
  ASSERT_EQ(tie_declare_borrowed("P7TeraMap", at(0x300), at(0x200)), 0);
  ASSERT_EQ(tie_declare("P10TeraResult", at(0x400)), 0);
  // The answers are 0 for an owned entry, 1 for a borrowed one and -1 for an unknown address.
  EXPECT_EQ(tie_borrowed(at(0x100)), 0);
  EXPECT_EQ(tie_borrowed(at(0x200)), 1);
  EXPECT_EQ(tie_borrowed(at(0x999)), -1);
  EXPECT_EQ(tie_parent(at(0x300)), at(0x200));
  EXPECT_EQ(tie_parent(at(0x100)), nullptr);
  // Only direct parts count: 0x300 hangs under 0x200 and is not included.
  EXPECT_EQ(tie_borrowed_count(h(0x100)), 1);

  // Lending it again, or re-typing it, keeps one entry under the same owner.
  EXPECT_EQ(tie_declare_borrowed("P9TeraQuery", at(0x200), at(0x100)), 1);
  EXPECT_EQ(tie_declare("P9TeraQuery", at(0x200)), 1);
  EXPECT_EQ(tie_borrowed(at(0x200)), 1);
  EXPECT_EQ(tie_borrowed_count(h(0x100)), 1);

  // Erasing the root takes 0x200 and, through it, 0x300. Of four entries only the unrelated one at
  // 0x400 stays.
  tie_erase(at(0x100));
  EXPECT_EQ(tie_type(at(0x100)), nullptr);
  EXPECT_EQ(tie_type(at(0x200)), nullptr);
  EXPECT_EQ(tie_type(at(0x300)), nullptr);
  EXPECT_STREQ(tie_type(at(0x400)), "P10TeraResult");
  EXPECT_EQ(tie_registry_size(), 1u);
}

TEST_F(TieRegistry, ErasingAPartLeavesItsOwnerAndSiblings) {
  tie_declare("P10TeraResult", at(0x100));
  tie_declare_borrowed("P9TeraQuery", at(0x200), at(0x100));
  tie_declare_borrowed("P9TeraQuery", at(0x300), at(0x100));
  tie_erase(at(0x200));
  EXPECT_EQ(tie_borrowed_count(h(0x100)), 1);
  // A new object at the freed part's address is the script's own, not the old owner's part.
  tie_declare("P9TeraQuery", at(0x200));
  EXPECT_EQ(tie_borrowed(at(0x200)), 0);
  // Only 0x300 is still a part of this owner. If the link to the erased part at 0x200 had been
  // kept, the new object there would be lost with it.
  tie_erase(at(0x100));
  EXPECT_STREQ(tie_type(at(0x200)), "P9TeraQuery");
  EXPECT_EQ(tie_type(at(0x300)), nullptr);
}

TEST_F(TieRegistry, AnObjectTheScriptOwnsStaysOwnedWhenLent) {
  tie_declare("P10TeraResult", at(0x100));
  tie_declare("P9TeraQuery", at(0x200));
  // The address is already known, so the result is 1, and the loan does not change who owns it.
  EXPECT_EQ(tie_declare_borrowed("P9TeraQuery", at(0x200), at(0x100)), 1);
  EXPECT_EQ(tie_borrowed(at(0x200)), 0);
  tie_erase(at(0x100));
  EXPECT_STREQ(tie_type(at(0x200)), "P9TeraQuery");
}

TEST_F(TieRegistry, BorrowingNeedsARegisteredOtherParent) {
  tie_declare("P10TeraResult", at(0x100));
  EXPECT_EQ(tie_declare_borrowed("P9TeraQuery", at(0x200), at(0x999)), -1);
  EXPECT_EQ(tie_declare_borrowed("P9TeraQuery", at(0x200), nullptr), -1);
  // An object cannot be its own parent, which would close a circle of owners.
  EXPECT_EQ(tie_declare_borrowed("P10TeraResult", at(0x100), at(0x100)), -1);
  // A refused loan leaves no entry behind and does not alter an existing one.
  EXPECT_EQ(tie_type(at(0x200)), nullptr);
  EXPECT_EQ(tie_borrowed(at(0x100)), 0);
}

TEST_F(TieRegistry, WalkErasesTheBorrowedPartsOfWhatItErases) {
  tie_declare("P10TeraResult", at(0x100));
  tie_declare_borrowed("P9TeraQuery", at(0x200), at(0x100));
  tie_declare("P8TeraAuto", at(0x300));
  int erased = tie_registry_walk(
      [](int64_t, const char* type_name) { return std::string(type_name) == "P10TeraResult"; });
  // The count covers the entries the callback marked. The borrowed query goes too without being
  // counted, which is why one of three entries is left.
  EXPECT_EQ(erased, 1);
  EXPECT_EQ(tie_registry_size(), 1u);
  EXPECT_STREQ(tie_type(at(0x300)), "P8TeraAuto");
}

// Each type has at most one base, and the bases form a chain: the deep query leads to the standard
// query and that to the query. Declaring the same base again is accepted.
TEST_F(TieRegistry, DerivedClassesPassWhereTheirBaseIsAsked) {
  ASSERT_EQ(tie_declare_base("P17TeraStandardQuery", "P9TeraQuery"), 0);
  ASSERT_EQ(tie_declare_base("P17TeraStandardQuery", "P9TeraQuery"), 0);
  ASSERT_EQ(tie_declare_base("P13TestDeepQuery", "P17TeraStandardQuery"), 0);
  // A second base or a cycle is refused.
  EXPECT_EQ(tie_declare_base("P17TeraStandardQuery", "P10TeraResult"), -1);
  // The query is already the end of the deep query's chain, so this would lead back to its start.
  EXPECT_EQ(tie_declare_base("P9TeraQuery", "P13TestDeepQuery"), -1);
  EXPECT_EQ(tie_declare_base(nullptr, "P9TeraQuery"), -1);

  tie_declare("P17TeraStandardQuery", at(0x100));
  tie_declare("P13TestDeepQuery", at(0x200));
  tie_declare("P9TeraQuery", at(0x300));
  struct Case {
    // Holds an address, which h() turns into the handle before the lookup.
    int64_t handle;
    const char* wanted;
    bool exact, derived;
  };
  // The entry at 0x200 reaches P9TeraQuery in two steps. The relation runs one way: the plain
  // query at 0x300 does not pass as a standard query.
  const Case cases[] = {
      {0x100, "P9TeraQuery", false, true},           {0x100, "P17TeraStandardQuery", true, true},
      {0x200, "P9TeraQuery", false, true},           {0x200, "P17TeraStandardQuery", false, true},
      {0x300, "P17TeraStandardQuery", false, false}, {0x300, "P9TeraQuery", true, true},
      {0x100, "P10TeraResult", false, false},        {0x999, "P9TeraQuery", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tie_lookup(h(c.handle), c.wanted) != nullptr, c.exact) << c.handle << c.wanted;
    EXPECT_EQ(tie_lookup_derived(h(c.handle), c.wanted) != nullptr, c.derived)
        << c.handle << c.wanted;
  }
  // Checked again as a query, a standard query keeps its own name; another name replaces it.
  EXPECT_EQ(tie_declare("P9TeraQuery", at(0x100)), 1);
  EXPECT_STREQ(tie_type(at(0x100)), "P17TeraStandardQuery");
  EXPECT_EQ(tie_declare("P10TeraResult", at(0x100)), -1);
  EXPECT_STREQ(tie_type(at(0x100)), "P10TeraResult");
}

// Random declarations, loans and erasures against a plain model of owners and parts: the
// table grows, probes and shifts its runs back on erasure, and owners take their parts along.
TEST_F(TieRegistry, RandomDialogueMatchesAPlainModel) {
  struct Model {
    std::string type;
    // Address of the owner, or 0 for an entry the script owns. Drawn addresses start at 8, so 0 is
    // free for this.
    int64_t parent;
  };
  std::map<int64_t, Model> model;
  std::mt19937 rng(17);
  // None of these is declared as the base of another, so a different name replaces the old one and
  // the model can simply overwrite its type.
  const char* const types[] = {"P10TeraResult", "P9TeraQuery", "P8TeraAuto"};
  // Close addresses collide in the table's runs; far ones spread.
  auto address = [&] { return static_cast<int64_t>(8 * (1 + rng() % 3000)); };
  std::function<void(int64_t)> erase_model = [&](int64_t a) {
    model.erase(a);
    // The parts are collected first and erased afterwards, because the recursion removes elements
    // from the map being walked.
    std::vector<int64_t> parts;
    for (const auto& [k, m] : model)
      if (m.parent == a) parts.push_back(k);
    for (int64_t k : parts) erase_model(k);
  };
  for (int step = 0; step < 20000; ++step) {
    int64_t a = address();
    const char* type = types[rng() % 3];
    switch (rng() % 4) {
      case 0:
      case 1:
        // Declaring an entry again may change its type but leaves its owner as it was.
        tie_declare(type, at(a));
        if (!model.count(a))
          model[a] = {type, 0};
        else
          model[a].type = type;
        break;
      case 2: {
        int64_t parent = address();
        int rc = tie_declare_borrowed(type, at(a), at(parent));
        // Refused when the parent is not entered or is the object itself; the model then stays as
        // it is.
        if (!model.count(parent) || parent == a) {
          EXPECT_EQ(rc, -1);
        } else if (!model.count(a)) {
          model[a] = {type, parent};
        } else {
          // An entry that exists keeps its former owner, or none. Only new entries get a parent,
          // so owners never form a circle and erase_model comes to an end.
          model[a].type = type;
        }
        break;
      }
      default:
        tie_erase(at(a));
        erase_model(a);
    }
    // The full comparison looks at 3000 addresses, so it runs on every 500th step and once more at
    // the end.
    if (step % 500 == 0 || step == 19999) {
      ASSERT_EQ(tie_registry_size(), model.size()) << step;
      for (const auto& [k, m] : model) {
        ASSERT_STREQ(tie_type(at(k)), m.type.c_str()) << step << " " << k;
        ASSERT_EQ(tie_parent(at(k)), m.parent ? at(m.parent) : nullptr) << step << " " << k;
      }
      // Goes through every address that can be drawn, so that entries left behind by an erasure
      // show up as well.
      for (int64_t k = 8; k <= 8 * 3000; k += 8)
        if (!model.count(k)) ASSERT_EQ(tie_type(at(k)), nullptr) << step << " " << k;
    }
  }
}

// P marks a pointer and K a const target, followed by the length of the class name and the name
// itself: TeraAuto has 8 letters, which gives P8TeraAuto.
TEST(TieTypes, NamesFollowTheMangledForm) {
  struct Case {
    const char* name;
    const char* expected;
  };
  const Case cases[] = {
      {tie_type_name<TeraAuto*>(), "P8TeraAuto"},
      {tie_type_name<const TeraMap*>(), "PK7TeraMap"},
      {tie_type_name<TeraMap*>(), "P7TeraMap"},
      {tie_type_name<AceReporter*>(), "P11AceReporter"},
      {tie_type_name<TeraResult*>(), "P10TeraResult"},
      {tie_type_name<DamoStatistic*>(), "P13DamoStatistic"},
      {tie_type_name<DastAliasGenResult*>(), "P18DastAliasGenResult"},
  };
  for (const auto& c : cases) EXPECT_STREQ(c.name, c.expected);
}

}  // namespace
