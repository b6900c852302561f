/*
 * Builds small flag models from strings such as "d1:a=x&d2:b=z", compiles their domains through a
 * shared OffsetHelper and checks the numbering that comes out. Flag ids run from 1 across the
 * domains in order, and a flag's id is its domain's offset plus its value's id within that domain.
 * The tests follow one path: parse strings into records, take the domains from the stats, compile
 * them, then compare ids, name tables and bit vectors. The last test repeats this on random models
 * against a plain map of what each record was given.
 */
#include "kernel/dime/flags/dime_flag_compile.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/ace/ace_bulk.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dime/flags/dime_flag_model.h"
#include "kernel/dime/flags/dime_flag_string.h"
#include "kernel/tera/bits/tera_count.h"
#include "kernel/tera/store/tera_index.h"
#include "kernel/tera/text/tera_map.h"
#include "testing/capture_reporter.h"
#include "testing/quiet_reporter.h"
#include "testing/succeeded.h"

namespace {

// A model from flag strings (record ids from 1), compiled over all its domains.
struct Compiled {
  Compiled() : stats(TeraMap::get_ident_map()), bulk(100000) {}

  // A failed parse returns from this helper alone: the record is not added, next_record stays put
  // and the calling test runs on.
  void add(const std::string& s, const TeraIndex* numeric = nullptr, int32_t* bits = nullptr) {
    FlagsDecomposeBuild parser(&stats, 0, 0, nullptr, nullptr, numeric, bits);
    ASSERT_GE(parser.decompose_string(s.c_str(), nullptr), 0) << s;
    FlagStats::add_record(parser.take_chain(), next_record++, &bulk);
  }

  // The domains share one helper, so their labels are summed before init, and each domain starts
  // its offsets where the one before ended. Representative strings are chosen for all domains
  // before the first is compiled. The first domain to fail ends the loop with -1, leaving those
  // after it uncompiled.
  int compile() {
    n = stats.get_build_domains(&domains, &arena);
    int labels = 0;
    for (int i = 0; i < n; ++i) labels += domains[i]->get_label_count();
    for (int i = 0; i < n; ++i) domains[i]->choose_rep_strings(&arena);
    helper.init(labels, &names, &tree, &arena);
    for (int i = 0; i < n; ++i)
      if (domains[i]->compile(&helper) < 0) return -1;
    return 0;
  }

  FlagStats stats;
  AceBulk bulk;
  uint32_t next_record = 1;
  // The helper is given pointers to arena, names and tree. Members are destroyed in reverse order
  // of declaration, so these three must stay declared above it to outlive it.
  AceAttach arena;
  FlagDomain** domains = nullptr;
  int n = 0;
  TeraIndex names;
  AceBigTree<long long> tree;
  OffsetHelper helper;
};

// Flag ids start at 1, so -1 for an unknown name cannot be mistaken for one.
long long id_of(Compiled* c, const char* name) {
  long long* slot = c->tree.search(name);
  return slot ? *slot : -1;
}

TEST(FlagCompile, OffsetsLabelTablesAndValueIds) {
  Compiled c;
  c.add("d1:a=x&d2:b=z");
  c.add("d1:a=y");
  ASSERT_EQ(c.compile(), 0);
  ASSERT_EQ(c.n, 2);
  EXPECT_EQ(id_of(&c, "a=x"), 1);
  EXPECT_EQ(id_of(&c, "a=y"), 2);
  EXPECT_EQ(id_of(&c, "b=z"), 3);
  // d1 holds two values and takes ids 1 and 2, so d2 starts at 3.
  EXPECT_EQ(c.domains[0]->get_offset(), 1);
  EXPECT_EQ(c.domains[1]->get_offset(), 3);
  // Label i owns the ids from label_offsets[i] up to but not including label_offsets[i + 1]: "a"
  // has 1 and 2, "b" has 3, and the extra entry 4 closes the last range.
  EXPECT_EQ(c.helper.label_offsets[0], 1);
  EXPECT_EQ(c.helper.label_offsets[1], 3);
  EXPECT_EQ(c.helper.label_offsets[2], 4);
  EXPECT_STREQ(c.helper.label_names[0], "a");
  EXPECT_STREQ(c.helper.label_names[1], "b");
  EXPECT_EQ(c.helper.next_offset, 4);
  AceAttach scratch;
  // The name index is read by flag id and gives the value alone, while the tree is searched by the
  // full "a=x".
  EXPECT_STREQ(c.names.get_line(1, &scratch), "x");
  EXPECT_STREQ(c.names.get_line(3, &scratch), "z");
  FlagLabel* a = c.domains[0]->get_label("a", 0, &c.arena);
  EXPECT_EQ(a->find_value_named("x")->get_id(), 0);
  EXPECT_EQ(a->find_value_named("y")->get_id(), 1);
  EXPECT_EQ(c.domains[1]->get_label("b", 0, &c.arena)->find_value_named("z")->get_id(), 0);
}

TEST(FlagCompile, ImplicitLabelsHaveNoPrefix) {
  Compiled c;
  c.add("urgent&state=urgent");
  ASSERT_EQ(c.compile(), 0);
  EXPECT_EQ(id_of(&c, "state=urgent"), 1);
  EXPECT_EQ(id_of(&c, "urgent"), 2);
  // The bare flag comes first in the string, yet the named label gets the lower id. A null label
  // name tells the bare one apart.
  EXPECT_STREQ(c.helper.label_names[0], "state");
  EXPECT_EQ(c.helper.label_names[1], nullptr);
}

TEST(FlagCompile, NumericLabelTakesOneOffsetPerBit) {
  TeraIndex numeric;
  const char* names[] = {"n"};
  EXPECT_SETUP(numeric.make(1, names, 0, 0, AceReporter::null()));
  int32_t bits[] = {0};
  Compiled c;
  c.add("n=3&a=x", &numeric, bits);  // 4: B02 only
  c.add("n=0", &numeric, bits);      // B00
  // Both add calls share this array, which carries the highest bit seen per numeric label. The
  // later n=0 must not lower the 2 left by n=3.
  ASSERT_EQ(bits[0], 2);
  ASSERT_EQ(c.compile(), 0);
  EXPECT_EQ(id_of(&c, "a=x"), 1);
  EXPECT_EQ(id_of(&c, "n=B00"), 2);
  EXPECT_EQ(id_of(&c, "n=B01"), 3) << "an offset even without a record";
  EXPECT_EQ(id_of(&c, "n=B02"), 4);
  FlagDomain* d = c.domains[0];
  EXPECT_EQ(d->get_num_values(), 4);
  int words = d->combinations_to_bits();
  ASSERT_EQ(words, 1);
  // Rows of the count are value ids, that is flag id minus domain offset: n=B02 has id 4 and
  // offset 1, so row 3.
  TeraCount count(d->get_num_combinations(), d->get_num_values(), d->get_histo());
  ASSERT_GE(d->fill_matrix(&count), 0);
  EXPECT_EQ(count.density(0), 1);  // a=x
  EXPECT_EQ(count.density(1), 1);  // B00
  EXPECT_EQ(count.density(2), 0) << "the row of B01 stays empty";
  EXPECT_EQ(count.density(3), 1);  // B02
}

// A label whose numbers were all 0 never became numeric: "B00" is one of its ordinary values,
// under the same flag name and id a numeric label gives it.
TEST(FlagCompile, AllZeroNumericLabelCompilesB00AsAnOrdinaryValue) {
  TeraIndex numeric;
  const char* names[] = {"n"};
  EXPECT_SETUP(numeric.make(1, names, 0, 0, AceReporter::null()));
  int32_t bits[] = {0};
  Compiled c;
  c.add("a=x&n=0", &numeric, bits);
  c.add("n=0", &numeric, bits);
  ASSERT_EQ(bits[0], 0);
  ASSERT_EQ(c.compile(), 0);
  FlagLabel* n = c.domains[0]->get_label("n", 0, &c.arena);
  EXPECT_EQ(n->highest_bit, -1);
  EXPECT_EQ(n->get_num_values(), 1);
  EXPECT_EQ(id_of(&c, "n=B00"), 2);
  EXPECT_EQ(n->find_value_named("B00")->get_id(), 1);
  EXPECT_EQ(c.helper.next_offset, 3);
}

TEST(FlagCompile, SixtyFiveCombinationsTakeTwoWords) {
  Compiled c;
  // The differing v makes each record a combination of its own, while all=yes belongs to all 65 of
  // them.
  for (int i = 0; i < 65; ++i) c.add("v=" + std::to_string(1000 + i) + "&all=yes");
  ASSERT_EQ(c.compile(), 0);
  FlagDomain* d = c.domains[0];
  ASSERT_EQ(d->get_num_combinations(), 65);
  ASSERT_EQ(d->combinations_to_bits(), 2);
  FlagValue* yes = d->get_label("all", 0, &c.arena)->find_value_named("yes");
  EXPECT_EQ(yes->get_bits()[0], ~uint64_t{0});
  EXPECT_EQ(yes->get_bits()[1], uint64_t{1}) << "combination 64 is bit 0 of the second word";
}

// The label count must fit its 16 bits; a domain beyond fails to compile with the count named.
TEST(FlagCompile, LabelCountGuard) {
  for (int labels : {65535, 65536}) {
    FlagStats stats(TeraMap::get_ident_map());
    AceBulk bulk(100000);
    FlagsDecomposeBuild parser(&stats, 0, 0, nullptr, nullptr, nullptr, nullptr);
    std::string text;
    for (int i = 0; i < labels; ++i) {
      text = "l" + std::to_string(i) + "=v";
      ASSERT_EQ(parser.decompose_string(text.c_str(), nullptr), 1);
      FlagStats::add_record(parser.take_chain(), static_cast<uint32_t>(i + 1), &bulk);
    }
    FlagDomain* d = stats.get_domain("");
    ASSERT_EQ(d->get_label_count(), labels);
    AceAttach arena;
    OffsetHelper helper;
    helper.init(labels, nullptr, nullptr, &arena);
    // compile takes no reporter, so its message is caught through the default one, which has to be
    // replaced before the call.
    CaptureDefault rep;
    int rc = d->compile(&helper);
    if (labels == 65535) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(d->get_num_labels(), 65535);
      // One value per label uses the ids 1 to 65535, so the next free one is 65536.
      EXPECT_EQ(helper.next_offset, 65536);
    } else {
      EXPECT_EQ(rc, -1);
      ASSERT_FALSE(rep.lines.empty());
      EXPECT_EQ(rep.lines[0].text,
                "Domain '' holds 65536 labels, more than the 65535 one domain can index\n");
    }
  }
}

// A flag name in two domains keeps both ids.
TEST(FlagCompile, SameFlagNameInTwoDomainsKeepsEveryId) {
  Compiled c;
  c.add("p:color=red&q:color=red&r:color=blue");
  ASSERT_EQ(c.compile(), 0);
  std::vector<int32_t> ids;
  ASSERT_EQ(c.helper.get_flag_ids("color=red", &ids), 2);
  // The ids come latest domain first: q's 2 before p's 1.
  EXPECT_EQ(ids, (std::vector<int32_t>{2, 1}));
  // The vector still holds two ids from the call above. Reading 3 at the front shows that old
  // contents do not stay ahead of the new.
  ASSERT_EQ(c.helper.get_flag_ids("color=blue", &ids), 1);
  EXPECT_EQ(ids[0], 3);
  EXPECT_EQ(c.helper.get_flag_ids("color=green", &ids), 0);
}

// Random models: bit c of a value's vector exactly when combination c holds it, every flag
// name to its id, and each record under at most one combination per domain.
TEST(FlagCompile, RandomModelsAgreeWithTheirRecords) {
  std::mt19937 rng(1040);
  for (int round = 0; round < 20; ++round) {
    Compiled c;
    int records = std::uniform_int_distribution<int>(1, 300)(rng);
    std::map<uint32_t, std::set<std::string>> per_record;  // record -> "domain|label=value"
    for (int r = 0; r < records; ++r) {
      std::string text;
      int groups = std::uniform_int_distribution<int>(1, 4)(rng);
      for (int g = 0; g < groups; ++g) {
        std::string domain = std::string(1, static_cast<char>('p' + rng() % 3));
        std::string label = "l" + std::to_string(rng() % 6);
        std::string value = "v" + std::to_string(rng() % 5);
        if (g) text += '&';
        text += domain + ":" + label + "=" + value;
        // Must run before add, which advances next_record. The set folds a flag drawn twice for
        // one record, and a label drawn with two values keeps both.
        per_record[c.next_record].insert(domain + "|" + label + "=" + value);
      }
      c.add(text);
    }
    ASSERT_EQ(c.compile(), 0);
    std::set<std::string> seen_names;
    for (int i = 0; i < c.n; ++i) {
      FlagDomain* d = c.domains[i];
      int words = d->combinations_to_bits();
      std::vector<AceBulk::List*> lists(d->get_num_combinations());
      ASSERT_EQ(d->get_info_lists(lists.data()), 0);
      std::set<uint32_t> records_here;
      std::vector<std::set<std::string>> holds(d->get_num_combinations());
      d->for_each_combination([&](FlagRef* head) {
        EXPECT_EQ(lists[head->get_id()], head->records);
        // A combination is a chain of refs that all carry the head's id. The sets gathered here
        // are what the bit vectors are compared with further down, so this walk has to come first.
        for (FlagRef* r = head; r; r = r->get_next()) {
          EXPECT_EQ(r->get_id(), head->get_id());
          holds[head->get_id()].insert(std::string(r->get_label()->get_name()) + "=" +
                                       r->get_value()->get_name());
        }
        const uint32_t* ids;
        int n = head->get_hitlist(&ids);
        for (int k = 0; k < n; ++k) {
          // records_here is made anew per domain: a record may appear in several domains, but
          // under one combination in each.
          EXPECT_TRUE(records_here.insert(ids[k]).second)
              << "record " << ids[k] << " twice in " << d->get_name();
          // The combination is exactly the record's flags in this domain.
          std::set<std::string> mine;
          // substr(2) drops the domain and the bar, which works only because the domain names
          // drawn above are one letter long.
          for (const auto& f : per_record[ids[k]])
            if (f.rfind(std::string(d->get_name()) + "|", 0) == 0) mine.insert(f.substr(2));
          EXPECT_EQ(mine, holds[head->get_id()]);
        }
        return 0;
      });
      d->for_each_label([&](FlagLabel* l) {
        return l->for_each_value([&](FlagValue* v) {
          std::string name = std::string(l->get_name()) + "=" + v->get_name();
          std::vector<int32_t> ids;
          c.helper.get_flag_ids(name.c_str(), &ids);
          // The same label and value can occur in up to three domains, so the lookup may return
          // several ids and this domain's must be among them.
          EXPECT_NE(std::find(ids.begin(), ids.end(), d->get_offset() + v->get_id()), ids.end())
              << name;
          seen_names.insert(name);
          for (int comb = 0; comb < d->get_num_combinations(); ++comb) {
            // Combination 70, for example, is bit 6 of word 1.
            bool bit = v->get_bits()[comb / 64] >> (comb % 64) & 1;
            EXPECT_EQ(bit, holds[comb].count(name) == 1) << name << " in combination " << comb;
          }
          return 0;
        });
      });
      EXPECT_EQ(words, (d->get_num_combinations() + 63) / 64);
      TeraCount count(d->get_num_combinations(), d->get_num_values(), d->get_histo());
      EXPECT_GE(d->fill_matrix(&count), 0);
    }
  }
}

}  // namespace
