/*
 * Checks the FLAGS method against a brute-force model on random data. A generator writes each
 * record twice, as text for the builder and as value sets for the model, with entry id i + 1 on
 * both sides. Random queries are then rendered to text for lookup, and the candidates found are
 * compared with those the model predicts. The model asks the built method which domain each flag
 * lies in, so it checks scoring and grouping but not the placement itself. Further tests compare
 * builds with each other, save and reload a method, damage the saved block and run lookups on four
 * threads.
 */
#include "kernel/dime/flags/dime_flags_method.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/tera/result/tera_result_flags.h"
#include "kernel/tera/score/tera_eval.h"
#include "testing/capture_reporter.h"
#include "testing/method_driver.h"
#include "testing/quiet_reporter.h"
#include "testing/succeeded.h"
#include "testing/temp_dir.h"

namespace {

using method_test::Cand;
using method_test::Found;
using method_test::Line;

// Yields null when the method is of another type. The pointer is borrowed, so it is good only
// while the unique_ptr holds the method.
DimeFlagsMethod* flags(const std::unique_ptr<DastBaseMethod>& m) {
  return dynamic_cast<DimeFlagsMethod*>(m.get());
}

std::string write_file(const TempDir& dir, const std::string& name, const std::string& text) {
  const std::string path = dir.file(name);
  // The stream is a temporary that ends with this statement, so the text is flushed and the file
  // closed before a caller hands the path to a build.
  std::ofstream(path) << text;
  return path;
}

TEST(DimeFlags, RegisteredByNameAndMagic) {
  std::unique_ptr<DastBaseMethod> m(MagicConstructor<DastBaseMethod>::create("flags"));
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->get_name(), "FLAGS");
  EXPECT_EQ(m->magic(), static_cast<uint32_t>(magic_number("FLAGS")));
  std::unique_ptr<DastBaseMethod> by_magic(MagicConstructor<DastBaseMethod>::produce(m->magic()));
  EXPECT_NE(dynamic_cast<DimeFlagsMethod*>(by_magic.get()), nullptr);
  EXPECT_NE(dast_build_options_parser("FLAGS", nullptr), nullptr);
  EXPECT_NE(dast_recall_options_parser("flags", nullptr), nullptr);
  EXPECT_EQ(DimeFlagsMethod_init(), 1);
  EXPECT_EQ(flags(m)->recall_options(), DimeFlagsRecallOptions());
  // check_oracle takes 190 as its default minimum and model_of gives APPROX the UNION model; both
  // rest on these defaults. A change here has to be carried over there.
  EXPECT_EQ(flags(m)->recall_options().primaryOptions.min_value, 190);
  EXPECT_EQ(flags(m)->recall_options().approx_model, TeraEval::UNION);
  EXPECT_EQ(flags(m)->get_num_flags(), -1);
}

// ---- oracle ------------------------------------------------------------------------------------

// A random flag field: ordinary labels a..f (values v0..), the labels p and r of a configured
// domain "dp" when a domain file is used, and the numeric label n.
struct Record {
  std::map<std::string, std::set<std::string>> values;
  // Zero is a number a record can hold, so absence needs a value outside the range.
  int number = -1;  // n, -1 without
};

struct Field {
  bool positional = false;      // labels a..f by position, no numeric label
  std::vector<Record> records;  // record i has entry id i + 1
  std::vector<Line> lines;
  std::vector<std::string> labels;
  // Label l takes the values v0 up to v(count - 1). random_query draws from the same range, so
  // that queries often name flags that records hold.
  std::map<std::string, int> value_counts;
};

constexpr const char* kNumeric = "n";

Field random_positional_field(std::mt19937& rng, int n) {
  Field f;
  f.positional = true;
  f.labels = {"a", "b", "c", "d", "e", "f"};
  for (const auto& l : f.labels) f.value_counts[l] = 2 + static_cast<int>(rng() % 5);
  for (int i = 0; i < n; ++i) {
    Record r;
    std::string text;
    // One label per record is sure to get a value, so no line consists of separators alone.
    const size_t always = rng() % f.labels.size();
    for (size_t k = 0; k < f.labels.size(); ++k) {
      const std::string& l = f.labels[k];
      // The separator is written before the label may be skipped, because the position alone tells
      // which label a value belongs to. With values for a and c only, the line reads v1&&v0&&&,
      // with five separators for six labels.
      if (k) text += "&";
      if (k != always && rng() % 3 == 0) continue;
      const std::string v = "v" + std::to_string(rng() % static_cast<unsigned>(f.value_counts[l]));
      r.values[l].insert(v);
      text += v;
    }
    f.records.push_back(r);
    f.lines.push_back({text, static_cast<uint32_t>(i + 1)});
  }
  return f;
}

Field random_field(std::mt19937& rng, int n, bool configured) {
  Field f;
  f.labels = {"a", "b", "c", "d", "e", "f"};
  if (configured) f.labels.insert(f.labels.end(), {"p", "r"});
  for (const auto& l : f.labels) f.value_counts[l] = 2 + static_cast<int>(rng() % 5);
  for (int i = 0; i < n; ++i) {
    Record r;
    std::string text;
    for (const auto& l : f.labels) {
      if (rng() % 3 == 0) continue;
      const int k = f.value_counts[l];
      std::string v = "v" + std::to_string(rng() % k);
      r.values[l].insert(v);
      std::string group = l + "=" + v;
      if (rng() % 8 == 0) {
        std::string w = "v" + std::to_string(rng() % k);
        // The second draw can repeat the first value. insert then reports false and the text stays
        // as it is, so text and value set keep the same flags.
        if (r.values[l].insert(w).second) group += "," + w;
      }
      text += (text.empty() ? "" : "&") + group;
    }
    // A record whose labels were all skipped gets the number in any case, so every line has at
    // least one flag; other records get it half of the time.
    if (text.empty() || rng() % 2 == 0) {
      r.number = static_cast<int>(rng() % 21);
      text += (text.empty() ? "" : "&") + std::string(kNumeric) + "=" + std::to_string(r.number);
    }
    f.records.push_back(r);
    f.lines.push_back({text, static_cast<uint32_t>(i + 1)});
  }
  return f;
}

// One query group as the reference reads it.
struct Group {
  std::string label;
  bool numeric = false;
  // Ordinary: (value, negated); unknown values included.
  std::vector<std::pair<std::string, bool>> values;
  // Numeric: kind 0 equal, 1 not equal, 2 range lo..hi (hi -1: open).
  int kind = 0, lo = 0, hi = -1;
  // Renders the group in query syntax: an open range from 3 gives n=3, with the comma kept, a
  // range to 7 gives n=3,7, a negated number n=~3, and mixed values a=~v1,v2.
  std::string text() const {
    std::string t = label + "=";
    if (numeric) {
      if (kind == 0) return t + std::to_string(lo);
      if (kind == 1) return t + "~" + std::to_string(lo);
      return t + std::to_string(lo) + "," + (hi < 0 ? std::string() : std::to_string(hi));
    }
    for (size_t i = 0; i < values.size(); ++i)
      t += (i ? "," : "") + std::string(values[i].second ? "~" : "") + values[i].first;
    return t;
  }
};

std::vector<Group> random_query(std::mt19937& rng, const Field& f, int max_groups) {
  std::vector<Group> q;
  const int n = 1 + static_cast<int>(rng() % max_groups);
  for (int i = 0; i < n; ++i) {
    Group g;
    // Two picks lie beyond the labels: the first is the numeric label, the second the label zz
    // that no record has. In a positional field both give zz. The same label may be picked twice,
    // and each group then counts as a query label of its own.
    const int pick = static_cast<int>(rng() % (f.labels.size() + 2));
    if (pick == static_cast<int>(f.labels.size()) && !f.positional) {
      g.label = kNumeric;
      g.numeric = true;
      g.kind = static_cast<int>(rng() % 3);
      g.lo = static_cast<int>(rng() % 22);
      // The upper end is exclusive in the reference, so a draw of hi equal to lo gives a range
      // that no number meets.
      if (g.kind == 2) g.hi = rng() % 3 == 0 ? -1 : g.lo + static_cast<int>(rng() % 10);
    } else {
      g.label =
          pick < static_cast<int>(f.labels.size()) ? f.labels[static_cast<size_t>(pick)] : "zz";
      const int values = 1 + static_cast<int>(rng() % 2);
      // zz has no entry in value_counts and at() would throw for it, hence the fixed 3.
      const int k = g.label == "zz" ? 3 : f.value_counts.at(g.label);
      for (int j = 0; j < values; ++j) {
        // The generators never write qq, so this gives a known label with an unknown value.
        const bool unknown = rng() % 8 == 0;
        g.values.push_back(
            {unknown ? std::string("qq") : "v" + std::to_string(rng() % k), rng() % 4 == 0});
      }
    }
    q.push_back(g);
  }
  return q;
}

std::string query_text(const std::vector<Group>& q) {
  std::string t;
  for (const auto& g : q) t += (t.empty() ? "" : "&") + g.text();
  return t;
}

// Per entry the reference's quality (-1 when not found) and its collection key.
struct Expected {
  std::map<uint32_t, int> quality;
  std::map<uint32_t, std::string> key;
  std::map<uint32_t, int> uncut;  // the score without the domain cut (every entry)
  int most_in_a_domain = 0;       // query labels of the domain that has most
};

// The brute-force score of every entry: label by label from the records' flag sets, the
// domain of each label as the method placed it.
Expected reference(const DimeFlagsMethod& m, const Field& f, const std::vector<Group>& q, int model,
                   int min_value) {
  // Known query groups and their domains; unknown flags.
  int invalid = 0;
  // A query group of which the method knows at least one flag. g points into the query passed in,
  // which outlives this list.
  struct Known {
    const Group* g;
    std::vector<std::pair<std::string, bool>> values;  // known ones
    int domain;
  };
  std::vector<Known> known;
  std::map<std::string, int> memo;
  // Gives the domain of a flag such as a=v1, or -1 when the method has no such flag. The answer is
  // kept in memo, since the record loop below asks for the same names again and again.
  auto domain_of_name = [&](const std::string& name) {
    auto it = memo.find(name);
    if (it != memo.end()) return it->second;
    std::vector<int32_t> ids;
    const int d = m.get_flag_index(name.c_str(), &ids) <= 0 ? -1 : m.domain_of(ids[0]);
    memo[name] = d;
    return d;
  };
  for (const auto& g : q) {
    if (g.numeric) {
      int32_t id = 0;
      if (m.get_numeric_index(kNumeric, &id) == 1) {
        known.push_back({&g, {}, m.domain_of(id)});
      } else {
        // An unknown numeric group still lengthens the query: a range counts as two unknown flags,
        // the other kinds as one.
        invalid += g.kind == 2 ? 2 : 1;
      }
      continue;
    }
    Known k{&g, {}, -1};
    for (const auto& [v, neg] : g.values) {
      const int d = domain_of_name(g.label + "=" + v);
      if (d < 0) {
        ++invalid;
        continue;
      }
      // The first known value decides the domain for the whole group. A group with no known value
      // is dropped from the list and leaves its trace in invalid alone.
      if (k.values.empty()) k.domain = d;
      k.values.push_back({v, neg});
    }
    if (!k.values.empty()) known.push_back(k);
  }
  // Query labels are counted by group, unknown flags one by one. The model gets the sum as query
  // length, so unknown flags lower the score under models that use that length.
  const int ql = static_cast<int>(known.size());
  std::map<int, int> per_domain;
  for (const auto& k : known) ++per_domain[k.domain];
  const auto f_model = TeraEval::get_model_func(model, 0);
  Expected e;
  for (const auto& [d, L] : per_domain) e.most_in_a_domain = std::max(e.most_in_a_domain, L);
  for (size_t i = 0; i < f.records.size(); ++i) {
    const Record& r = f.records[i];
    const uint32_t entry = static_cast<uint32_t>(i + 1);
    // The domains the record has flags in.
    std::set<int> has;
    for (const auto& [label, vals] : r.values)
      for (const auto& v : vals) has.insert(domain_of_name(label + "=" + v));
    int32_t nid = 0;
    if (r.number >= 0 && m.get_numeric_index(kNumeric, &nid) == 1) has.insert(m.domain_of(nid));
    // By position every entry has all the labels.
    const int labels = f.positional ? static_cast<int>(f.labels.size())
                                    : static_cast<int>(r.values.size()) + (r.number >= 0 ? 1 : 0);
    std::map<int, int> satisfied;
    std::map<int, std::string> held;
    for (const auto& k : known) {
      // A record with no flag in the domain cannot satisfy the group, not even by negation. This
      // is what makes negated queries depend on how labels are spread over domains.
      if (!has.count(k.domain)) continue;
      bool ok = false;
      if (k.g->numeric) {
        // Numbers are compared shifted by one, so that 0 can mean no number. n=3,7 accepts stored
        // 4 to 7, that is the numbers 3 to 6. n=~5 accepts a record without a number, as 0 differs
        // from 6, while no range does, as its lower end is at least 1.
        const long long stored = r.number >= 0 ? r.number + 1 : 0;
        if (k.g->kind == 0) ok = stored == k.g->lo + 1;
        if (k.g->kind == 1) ok = stored != k.g->lo + 1;
        if (k.g->kind == 2) ok = stored >= k.g->lo + 1 && (k.g->hi < 0 || stored < k.g->hi + 1);
        // The number enters the key whether or not the condition is met, so entries with different
        // numbers are expected in different candidates.
        held[k.domain] += "#n" + std::to_string(r.number);
      } else {
        auto it = r.values.find(k.g->label);
        // The values of a group are alternatives: a=~v1,v2 is met by a record with v1 and v2
        // through v2, but not by one with v1 alone. However many values match, the group adds one
        // to the count.
        for (const auto& [v, neg] : k.values) {
          const bool in = it != r.values.end() && it->second.count(v);
          if (neg ? !in : in) ok = true;
        }
      }
      if (ok) ++satisfied[k.domain];
    }
    // Named flags held, per domain (the collection key).
    for (const auto& k : known) {
      if (k.g->numeric || !has.count(k.domain)) continue;
      auto it = r.values.find(k.g->label);
      for (const auto& [v, neg] : k.values)
        if (it != r.values.end() && it->second.count(v))
          held[k.domain] += "#" + k.g->label + "=" + v;
    }
    int v = 0, uncut = 0;
    std::string key;
    // The key: per involved domain the named flags held where the entry qualified (none
    // held and not qualified look alike).
    for (const auto& [d, L] : per_domain) {
      // The bar is written for skipped domains too, so flags held in one domain cannot be mistaken
      // for flags held in another.
      key += "|";
      if (!has.count(d)) continue;
      // Worked numbers for the cut below: with L = 4 and s = 1, 252 meets the bound of 252 and
      // stays. With L = 5 and s = 1, 251 falls under 252 and is dropped, while s = 2 stays. From L
      // = 8 on the bound rests at 250, so at most five labels may be missed.
      const int s = satisfied[d];
      uncut += s;
      // A combination that meets no query label is no candidate of its domain.
      if (s == 0 || 255 - (L - s) < std::max(254 - L / 2, 250)) continue;
      // Only domains that pass the cut add to the score and the key, whereas uncut has already
      // taken the count above.
      v += s;
      key += held[d];
    }
    // Has to come before the exits below, because compare() is checked on entries that the scan
    // does not return as well.
    e.uncut[entry] = std::clamp(f_model(ql + invalid, uncut, labels), 0, 255);
    if (v <= 0 || ql == 0) continue;
    const int G = std::clamp(f_model(ql + invalid, v, labels), 0, 255);
    if (G < min_value) continue;
    e.quality[entry] = G;
    // Label count and quality are part of the key, so entries holding the same flags but differing
    // in length are kept apart. expected_groups relies on this when it takes one entry's quality
    // for the whole group.
    e.key[entry] = key + "|" + std::to_string(labels) + "|" + std::to_string(G);
  }
  return e;
}

// The call's model and minimum as the method's options give them (defaults, but num_cands).
std::pair<int, int> model_of(DastOptions::Call call, int min_value) {
  // EXACT demands 255 whatever minimum the method was given. A call without a case here is scored
  // as APPROX, so a new entry in kCalls may need its own case.
  switch (call) {
    case DastOptions::EXACT:
      return {TeraEval::MAXIMUM, 255};
    case DastOptions::COMPLETE:
      return {TeraEval::SHORT, min_value};
    case DastOptions::DETECT:
      return {TeraEval::ENTRY, min_value};
    default:
      return {TeraEval::UNION, min_value};
  }
}

// Candidates as (quality, sorted entries), and every entry's quality.
using Groups = std::set<std::pair<int, std::vector<uint32_t>>>;

Groups groups_of(DastBaseMethod& m, const std::string& query, DastOptions::Call call) {
  Groups out;
  // The handle stays alive until the loops end, because the result is reached through the graph;
  // the ids are copied out into vectors.
  TeraScanGraphHandle graph = m.lookup(query.c_str(), call, nullptr);
  const TeraResult* r = method_test::result_of(graph.get());
  if (!r) return out;
  for (const TeraCandGroup* g = r->groups; g; g = g->next)
    for (const TeraCand* c = g->cands; c; c = c->next) {
      const uint32_t* ids = nullptr;
      const int n = c->get(&ids);
      // Candidates go into a set, so their order in the result does not matter. The ids inside one
      // candidate are compared in sequence and must be ascending, as they are in expected_groups.
      out.insert({g->qual, std::vector<uint32_t>(ids, ids + n)});
    }
  return out;
}

Groups expected_groups(const Expected& e) {
  std::map<std::string, std::vector<uint32_t>> by_key;
  // The map runs through the entries in ascending id, which leaves each list sorted.
  for (const auto& [entry, key] : e.key) by_key[key].push_back(entry);
  Groups out;
  for (const auto& [key, entries] : by_key) out.insert({e.quality.at(entries[0]), entries});
  return out;
}

std::string build_options(const TempDir& dir, bool configured, const char* level) {
  std::string o = "-numeric_labels " + write_file(dir, "numeric.txt", "# numbers\nn\n");
  // Repeated calls with the same directory rewrite the same files with the same content, so
  // earlier builds are not disturbed.
  if (configured)
    o += " -domain_file " + write_file(dir, "domains.txt", "# label\tdomain\np\tdp\nr\tdp\n");
  return o + " -optimization " + level;
}

constexpr DastOptions::Call kCalls[] = {DastOptions::EXACT, DastOptions::COMPLETE,
                                        DastOptions::APPROX, DastOptions::DETECT};

void check_oracle(DastBaseMethod& method, const Field& f, std::mt19937& rng, int rounds,
                  int max_groups, const std::string& what, int min_value = 190) {
  const DimeFlagsMethod& m = dynamic_cast<DimeFlagsMethod&>(method);
  // Each round puts one query through all calls and checks it twice: the scan's candidates against
  // the reference groups, then the evaluated query entry by entry. min_value must be the minimum
  // the method was configured with. FAIL and ASSERT leave this function only, so the caller goes
  // on with its next build.
  for (int round = 0; round < rounds; ++round) {
    const std::vector<Group> q = random_query(rng, f, max_groups);
    const std::string text = query_text(q);
    for (DastOptions::Call call : kCalls) {
      const auto [model, minimum] = model_of(call, min_value);
      const Expected e = reference(m, f, q, model, minimum);
      const Groups got = groups_of(method, text, call);
      if (got != expected_groups(e)) {
        std::string shown;
        AceAttach arena;
        for (const auto& g : got)
          for (uint32_t id : g.second)
            shown +=
                std::to_string(id) + " " + f.lines[id - 1].text + " key " + e.key.at(id) + "\n";
        FAIL() << what << " query " << text << " " << DastOptions::get_call_string(call) << "\n"
               << shown;
      }
      // The query is given back with unref instead of delete, hence the custom deleter. It also
      // runs when the ASSERT below leaves the function early.
      std::unique_ptr<TeraQuery, void (*)(TeraQuery*)> eq(
          method.eval(call, text.c_str(), nullptr).release(), [](TeraQuery* t) {
            if (t) t->unref();
          });
      // No query object is accepted only where the reference finds no entry either.
      if (!eq) {
        EXPECT_TRUE(e.quality.empty()) << text;
        continue;
      }
      // Up to four labels per domain the cut drops only entries that satisfy none there.
      if (e.most_in_a_domain > 4) continue;
      // compare() is held against the score without the cut. With five labels in a domain and one
      // met, uncut counts 1 where the scan counts 0, which is why longer queries have been skipped
      // by now.
      for (const auto& [entry, quality] : e.uncut)
        ASSERT_EQ(eq->compare(entry), quality) << what << " " << text << " entry " << entry;
    }
  }
}

TEST(DimeFlags, ScanAgreesWithBruteForce) {
  // The fixed seed makes runs repeatable. One generator feeds fields and queries alike, so an
  // added or removed draw changes all the data after it.
  std::mt19937 rng(5);
  TempDir dir;
  for (bool configured : {false, true})
    for (const char* level : {"NOT_AT_ALL", "BALANCED", "STRONGLY_FAVOR_SPEED"}) {
      const Field f = random_field(rng, 200, configured);
      QuietReporter quiet;
      // The candidate limit lies far above the 200 records; a limit that took effect would drop
      // candidates the reference expects.
      auto b = method_test::build("flags", build_options(dir, configured, level).c_str(),
                                  "-num_cands 1000000", f.lines);
      ASSERT_EQ(b.made, 0);
      const std::string what = std::string(level) + (configured ? " configured" : "");
      check_oracle(*b.method, f, rng, 12, 4, what);
      // More labels per domain than the cut lets pass unsatisfied.
      check_oracle(*b.method, f, rng, 4, 8, what + " long");
    }
  // Labels by position: every entry is as long as the configured labels.
  for (const char* level : {"NOT_AT_ALL", "BALANCED"}) {
    const Field f = random_positional_field(rng, 200);
    QuietReporter quiet;
    // Every entry has six labels here, so four query labels reach at most 255 * 4 / (4 + 6 - 4) =
    // 170 under UNION, below the default minimum of 190. With 40 even one label of one counts, at
    // 255 / 6. The same 40 is passed to check_oracle.
    auto b = method_test::build("flags",
                                (std::string("-labels a&b&c&d&e&f -optimization ") + level).c_str(),
                                "-num_cands 1000000 -min_value 40", f.lines);
    ASSERT_EQ(b.made, 0);
    // The reference counts all six labels for each record of a positional field, which is right
    // only if the method was built that way.
    ASSERT_TRUE(flags(b.method)->position_dependent());
    check_oracle(*b.method, f, rng, 12, 4, std::string("positions ") + level, 40);
  }
}

// EXACT asks for every query label satisfied and no other label: the answer does not depend on
// how the labels were put into domains.
TEST(DimeFlags, ExactAnswersDoNotDependOnDomains) {
  std::mt19937 rng(8);
  TempDir dir;
  const Field f = random_field(rng, 300, true);
  std::vector<method_test::Built> built;
  QuietReporter quiet;
  for (bool configured : {false, true})
    for (const char* level : {"NOT_AT_ALL", "BALANCED", "STRONGLY_FAVOR_SPEED"}) {
      built.push_back(method_test::build("flags", build_options(dir, configured, level).c_str(),
                                         "-num_cands 1000000", f.lines));
      ASSERT_EQ(built.back().made, 0);
    }
  // The domain counts differ, or the test shows nothing.
  std::set<int> domain_counts;
  for (auto& b : built) domain_counts.insert(flags(b.method)->num_domains());
  EXPECT_GT(domain_counts.size(), 1u);
  for (int round = 0; round < 40; ++round) {
    // Queries made of whole records: their exact flag sets.
    const Record& r = f.records[rng() % f.records.size()];
    std::string text;
    for (const auto& [label, values] : r.values) {
      text += (text.empty() ? "" : "&") + label + "=";
      bool first = true;
      for (const auto& v : values) {
        text += (first ? "" : ",") + v;
        first = false;
      }
    }
    if (r.number >= 0)
      text += (text.empty() ? "" : "&") + std::string("n=") + std::to_string(r.number);
    if (round % 2) {
      // A negated value is met by an entry without the label only where the entry has another
      // flag in the label's domain, so negations depend on the domains; positive queries do not.
      std::vector<Group> q = random_query(rng, f, 4);
      for (auto& g : q) {
        for (auto& v : g.values) v.second = false;
        // A negated number is met by a missing one, so it depends on domains as negated values do.
        // Ranges may stay, since a missing number never falls into one.
        if (g.numeric && g.kind == 1) g.kind = 0;
      }
      text = query_text(q);
    }
    std::set<uint32_t> first_ids;
    for (size_t i = 0; i < built.size(); ++i) {
      std::set<uint32_t> ids;
      // Only the entry ids are collected; how they are split into candidates is not compared.
      for (const auto& [q, entries] : groups_of(*built[i].method, text, DastOptions::EXACT))
        ids.insert(entries.begin(), entries.end());
      if (i == 0)
        first_ids = ids;
      else
        EXPECT_EQ(ids, first_ids) << text << " build " << i;
    }
  }
}

// ---- file block --------------------------------------------------------------------------------

// Read back from a buffer, a file and a mapping, the method answers as built; a mapped method
// keeps its label arrays in the mapping and frees nothing of it when cleaned.
TEST(DimeFlags, RoundTripKeepsAnswers) {
  std::mt19937 rng(21);
  TempDir dir;
  for (bool configured : {false, true}) {
    const Field f = random_field(rng, 150, configured);
    QuietReporter quiet;
    // The recall options differ from the defaults, so the equality checked after loading shows
    // that they come from the saved block and not from construction.
    auto b = method_test::build("flags", build_options(dir, configured, "BALANCED").c_str(),
                                "-num_cands 1000000 -full_cands -approx_model MAXIMUM", f.lines);
    ASSERT_EQ(b.made, 0);
    std::vector<std::string> queries;
    for (int i = 0; i < 12; ++i) queries.push_back(query_text(random_query(rng, f, 4)));
    for (auto mode : {method_test::kBuffer, method_test::kFile, method_test::kMapped}) {
      method_test::Loaded l = method_test::round_trip(*b.method, mode);
      ASSERT_EQ(l.rc, 0) << mode;
      DimeFlagsMethod* m = flags(l.method);
      EXPECT_EQ(m->recall_options(), flags(b.method)->recall_options());
      EXPECT_EQ(m->get_num_flags(), flags(b.method)->get_num_flags());
      EXPECT_EQ(m->num_domains(), flags(b.method)->num_domains());
      // A method read from a buffer or a mapping points into that memory, which must therefore
      // outlive it. Reading from a file gives it arrays of its own.
      EXPECT_EQ(m->label_arrays_borrowed(), mode != method_test::kFile)
          << "arrays stay in the mapping";
      EXPECT_EQ(method_test::saved(*l.method), method_test::saved(*b.method));
      for (const auto& q : queries)
        for (DastOptions::Call call : kCalls)
          EXPECT_EQ(groups_of(*l.method, q, call), groups_of(*b.method, q, call)) << q;
      AceAttach arena;
      // The first, a middle and the last of the 150 entries.
      for (uint32_t e : {1u, 50u, 150u})
        EXPECT_STREQ(l.method->show(e, &arena), b.method->show(e, &arena));
      l.method->clean();
      EXPECT_EQ(m->get_num_flags(), -1);
    }
  }
  // Position-dependent labels keep their positions.
  auto p = method_test::build("flags", "-labels a&b&dom:c", nullptr,
                              method_test::numbered({"x&y&z", "x&&w", "u&y&z"}));
  ASSERT_EQ(p.made, 0);
  method_test::Loaded l = method_test::round_trip(*p.method, method_test::kMapped);
  ASSERT_EQ(l.rc, 0);
  AceAttach arena;
  // The empty middle position survives the round trip. If it were lost, w would move to the second
  // label.
  EXPECT_STREQ(l.method->show(2, &arena), "x&&w");
  EXPECT_EQ(method_test::lookup(*l.method, "x&y&z", DastOptions::EXACT),
            (Found{{"x&y&z", {255, {1}}}}));
  EXPECT_EQ(method_test::saved(*l.method), method_test::saved(*p.method));
}

// Where the block's parts lie: the fixed head, then the label offsets at the next multiple of 8.
int64_t label_offsets_at(const DimeFlagsMethod& m) {
  // Repeats the writes of the head on a file set to scan and takes the position reached. The order
  // and widths must follow the saved layout: the damage table below expects the three words at
  // bytes 4, 8 and 12, the 16-bit label count at 16 and the domain count at 20.
  AceFile measure;
  measure.scan(nullptr);
  measure.put_int(m.magic());
  for (int i = 0; i < 3; ++i) measure.put_int(0);
  measure.put_small(0);
  measure.put_int(0);
  EXPECT_SETUP(m.recall_options().save(&measure));
  EXPECT_SETUP(m.opti_config().save(&measure));
  // Rounds up to a multiple of 8: 61 becomes 64, and 64 stays 64.
  return (measure.get_position() + 7) / 8 * 8;
}

size_t find_ints(const std::vector<uint8_t>& bytes, const std::vector<int32_t>& ints) {
  std::vector<uint8_t> pattern(ints.size() * 4);
  std::memcpy(pattern.data(), ints.data(), pattern.size());
  // Returns the byte position of the first match, so the numbers searched for must not occur
  // earlier in the block by chance.
  auto it = std::search(bytes.begin(), bytes.end(), pattern.begin(), pattern.end());
  return it == bytes.end() ? std::string::npos : static_cast<size_t>(it - bytes.begin());
}

// A damaged block is refused and leaves the method as after construction.
TEST(DimeFlags, DamagedBlocksAreRefused) {
  QuietReporter quiet;
  TempDir dir;
  auto b = method_test::build(
      "flags",
      ("-optimization NOT_AT_ALL -domain_file " + write_file(dir, "d.txt", "p\tdp\n")).c_str(),
      "-min_value 7", method_test::numbered({"a=x&b=y", "a=z&p=1", "b=y&p=2", "a=x"}));
  ASSERT_EQ(b.made, 0);
  const DimeFlagsMethod& m = *flags(b.method);
  ASSERT_EQ(m.num_domains(), 2);
  const std::vector<uint8_t> good = method_test::saved(m);
  const std::vector<uint8_t> fresh = method_test::saved(DimeFlagsMethod());
  auto read_back = [&](std::vector<uint8_t> bytes, bool mapped_like) {
    AceFile file;
    EXPECT_SETUP(file.init_read(bytes.data(), static_cast<int64_t>(bytes.size())));
    // Takes the magic at the head of the block; read() starts behind it.
    file.get_large();
    DimeFlagsMethod fresh_method;
    // The minimum is moved off its default before reading. After a refused read the method must
    // save the same bytes as a new one, so this value has to be gone as well.
    fresh_method.configure_recall_options("-min_value 3");
    const int rc = fresh_method.read(&file);
    (void)mapped_like;
    return std::make_pair(rc, method_test::saved(fresh_method));
  };
  // The undamaged block must load, otherwise the refusals below would prove nothing.
  ASSERT_EQ(read_back(good, false).first, 0);
  const size_t offsets = static_cast<size_t>(label_offsets_at(m));
  // The label offsets are 1, then ascending to the flag count + 1.
  int32_t first_offset;
  std::memcpy(&first_offset, good.data() + offsets, 4);
  ASSERT_EQ(first_offset, 1);
  const int labels = m.num_labels();
  // The domain blocks: record count, combinations, offset, values, presence bits.
  const FlagsDomain& d1 = *m.domain(1);
  const size_t second_domain =
      find_ints(good, {d1.record_count, d1.combination_count, d1.offset, d1.value_count});
  ASSERT_NE(second_domain, std::string::npos);
  struct Damage {
    const char* what;
    size_t at;
    int32_t value;
  };
  // Each row changes one field to a value that contradicts the rest of the block, such as 3
  // domains where there are 2. Rows placed by second_domain follow the order of the pattern found
  // above: combinations at 4, offset at 8, value count at 12.
  const Damage damages[] = {
      {"flags word", 4, 0x10},
      {"options word", 8, 6},
      {"position-dependent", 12, 2},
      {"numLabels", 16, labels + 1},
      {"domain count", 20, 3},
      {"first label offset", offsets, 2},
      {"label offsets ascending", offsets + 4, 0},
      {"label offsets end", offsets + 4 * static_cast<size_t>(labels), m.get_num_flags() + 2},
      {"domain offsets contiguous", second_domain + 8, d1.offset + 1},
      {"combination count", second_domain + 4, d1.combination_count + 1},
      {"value count", second_domain + 12, d1.value_count + 1},
  };
  for (const Damage& d : damages) {
    std::vector<uint8_t> bytes = good;
    // The label count is 16 bits wide; writing four bytes would change the bytes behind it too.
    if (d.at == 16) {
      const uint16_t v = static_cast<uint16_t>(d.value);
      std::memcpy(bytes.data() + d.at, &v, 2);
    } else {
      std::memcpy(bytes.data() + d.at, &d.value, 4);
    }
    auto [rc, kept] = read_back(bytes, false);
    EXPECT_EQ(rc, -1) << d.what;
    EXPECT_EQ(kept, fresh) << d.what;
  }
  // The entry lengths must cover every entry: numCombinations sits before them.
  {
    // Indexed by entry id: 0 for the unused id 0, then the label counts of the four lines, 2, 2, 2
    // and 1.
    std::vector<uint16_t> lengths = {0, 2, 2, 2, 1};
    std::vector<uint8_t> pattern(lengths.size() * 2);
    std::memcpy(pattern.data(), lengths.data(), pattern.size());
    auto it = std::search(good.begin(), good.end(), pattern.begin(), pattern.end());
    ASSERT_NE(it, good.end());
    const size_t at = static_cast<size_t>(it - good.begin());
    size_t count_at = 0;
    // The count lies four or eight bytes before the lengths, so both places are tried and the one
    // holding the expected number is taken.
    for (size_t back : {size_t{4}, size_t{8}}) {
      uint32_t v;
      std::memcpy(&v, good.data() + at - back, 4);
      if (v == m.num_combinations()) count_at = at - back;
    }
    ASSERT_NE(count_at, 0u);
    std::vector<uint8_t> bytes = good;
    const uint32_t fewer = 3;  // entry 3 and 4 lie beyond
    std::memcpy(bytes.data() + count_at, &fewer, 4);
    auto [rc, kept] = read_back(bytes, false);
    EXPECT_EQ(rc, -1) << "numCombinations";
    EXPECT_EQ(kept, fresh);
  }
  // The cuts fall inside the options word, further on in the head, just behind the first label
  // offset, in the middle and four bytes before the end.
  for (size_t cut : {size_t{10}, size_t{30}, offsets + 4, good.size() / 2, good.size() - 4}) {
    auto [rc, kept] =
        read_back(std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(cut)), false);
    EXPECT_EQ(rc, -1) << cut;
    EXPECT_EQ(kept, fresh) << cut;
  }
}

TEST(DimeFlags, FourThreadsOnOneMappedMethod) {
  std::mt19937 rng(4);
  TempDir dir;
  const Field f = random_field(rng, 150, true);
  QuietReporter quiet;
  auto b = method_test::build("flags", build_options(dir, true, "BALANCED").c_str(),
                              "-num_cands 1000000", f.lines);
  method_test::Loaded l = method_test::round_trip(*b.method, method_test::kMapped);
  ASSERT_EQ(l.rc, 0);
  EXPECT_EQ(l.method->is_parallelizable(), 1);
  std::vector<std::string> queries;
  for (int i = 0; i < 10; ++i) queries.push_back(query_text(random_query(rng, f, 4)));
  // Record values are v0 and up, so plain v is a value that no record holds.
  queries.push_back("a=v");
  // The reference takes no part in this test, so DETECT4 can be used although model_of has no case
  // for it.
  const DastOptions::Call calls[] = {DastOptions::EXACT, DastOptions::APPROX, DastOptions::DETECT4};
  EXPECT_EQ(method_test::mismatches_on_threads(*l.method, queries, calls, 4), 0);
}

}  // namespace
