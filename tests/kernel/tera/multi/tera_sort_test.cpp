/*
 * Drives SortHead, which reorders records so that those sharing descriptors lie side by side, and
 * compares it with hand-worked orders and a slow model. Input holds the records and the descriptor
 * settings; build() enters them through init, make_desc, begin_record, add_rec_ref, finish_record
 * and finish_build, in that order, before sort() runs and walk() reads the linked list. Model
 * repeats the gathering with plain vectors and a std::list, so random input can be judged by
 * comparing two orders. Further tests cover refused entries, the duplicate check, progress lines
 * and the lookup arrays.
 */
#include "kernel/tera/multi/tera_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <list>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_tracer.h"
#include "testing/capture_reporter.h"
#include "testing/quiet_reporter.h"
#include "testing/succeeded.h"

namespace {

// Records as lists of descriptor numbers (repeats allowed), in input order.
using Records = std::vector<std::vector<int>>;

// A descriptor number in records indexes frequency and, when it is filled, base, so both need an
// entry for every number used.
struct Input {
  Records records;
  std::vector<int32_t> frequency;  // per descriptor; at least its number of records
  std::vector<int64_t> base;       // base priority per descriptor (0 when empty)
  int32_t weight = 0;
};

// Number of distinct records of each descriptor.
std::vector<int32_t> counts_of(const Records& records, int descriptors) {
  std::vector<int32_t> counts(descriptors, 0);
  for (const auto& rec : records) {
    // Repeats inside one record count once, as add_rec_ref() takes no slot for them: {0, 0, 1}
    // adds one to descriptor 0 and one to descriptor 1.
    std::vector<int> seen(rec);
    std::sort(seen.begin(), seen.end());
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    for (int d : seen) ++counts[d];
  }
  return counts;
}

Input exact(Records records, int descriptors, int32_t weight = 0) {
  Input in;
  // Counting has to come before the move, which gives the record lists away.
  in.frequency = counts_of(records, descriptors);
  in.records = std::move(records);
  in.weight = weight;
  return in;
}

// Enters `in` into `head` (closing descriptor included) and links the list.
void build(SortHead* head, const Input& in) {
  // The slot total is the sum of the declared frequencies and may exceed the references added
  // below. The function returns void because a failing ASSERT leaves it with a plain return.
  int64_t total = 0;
  for (int32_t f : in.frequency) total += f;
  auto n = static_cast<int32_t>(in.frequency.size());
  // n leaves out the closing descriptor, which make_desc() still accepts after the n ordinary
  // ones.
  ASSERT_EQ(head->init(total, n, static_cast<int64_t>(in.records.size())), 0);
  std::vector<SortDesc*> descs;
  for (int32_t i = 0; i < n; ++i) {
    int64_t base = in.base.empty() ? 0 : in.base[i];
    descs.push_back(head->make_desc(in.frequency[i], nullptr, base));
    ASSERT_NE(descs.back(), nullptr);
  }
  ASSERT_NE(head->make_desc(0, "<TERM>", 0), nullptr);
  for (size_t r = 0; r < in.records.size(); ++r) {
    ASSERT_NE(head->begin_record(static_cast<int64_t>(r)), nullptr);
    // 0 is a good answer here: the open record already holds this descriptor.
    for (int d : in.records[r]) ASSERT_GE(head->add_rec_ref(descs[d]), 0);
    ASSERT_EQ(head->finish_record(), 0);
  }
  ASSERT_EQ(head->finish_build(), 0);
}

std::vector<int64_t> walk(const SortHead& head) {
  std::vector<int64_t> out;
  // The start record is the list's own head and stands for no input record, so the walk begins
  // with the one after it.
  for (SortRecord* r = head.next_record(head.start_record()); r; r = head.next_record(r))
    out.push_back(head.get_old_index(r));
  return out;
}

std::vector<int64_t> sorted_order(const Input& in, int* rc = nullptr) {
  SortHead head(static_cast<int64_t>(in.records.size()), nullptr, in.weight);
  build(&head, in);
  int got = head.sort(AceReporter::null());
  if (rc) *rc = got;
  EXPECT_EQ(head.check_list(), 0);
  // Cleaning up before the walk also checks that the list and the old indexes outlive this call.
  head.clean_temp();
  return walk(head);
}

// Plain model of the gathering: per descriptor a vector of its live references in slot order,
// a linear scan for the top, a std::list for the records. Also keeps every gathered group.
class Model {
 public:
  explicit Model(const Input& in) {
    int n = static_cast<int>(in.frequency.size());
    for (int d = 0; d < n; ++d) {
      int64_t base = in.base.empty() ? 0 : in.base[d];
      // The priority is the base plus weight percent of the declared frequency, in integer
      // division: frequency 3 at weight 50 adds 150 / 100 = 1. It stays fixed, while the number of
      // live references added to it in level() shrinks.
      nodes_.push_back({d, base + static_cast<int64_t>(in.frequency[d]) * in.weight / 100, {}, -1});
    }
    std::vector<int64_t> without;
    std::vector<int> top;
    for (size_t r = 0; r < in.records.size(); ++r) {
      std::vector<int> refs;
      for (int d : in.records[r]) {
        // Records are entered one after the other, so a repeat can be seen from the descriptor's
        // latest reference alone.
        if (!nodes_[d].refs.empty() && ref_rec_[nodes_[d].refs.back()] == static_cast<int>(r))
          continue;
        int ref = static_cast<int>(ref_rec_.size());
        ref_rec_.push_back(static_cast<int>(r));
        ref_node_.push_back(d);
        nodes_[d].refs.push_back(ref);
        refs.push_back(ref);
      }
      if (refs.empty()) {
        // These records stay out of list_ and out of the group size; they follow at the end in
        // reverse input order.
        without.push_back(static_cast<int64_t>(r));
      } else {
        rec_refs_[static_cast<int>(r)] = refs;
        pos_[static_cast<int>(r)] = list_.insert(list_.end(), static_cast<int>(r));
      }
    }
    for (int d = 0; d < n; ++d)
      if (!nodes_[d].refs.empty()) top.push_back(d);
    // The outermost group is the set of records with references, so a descriptor held by all of
    // them is not gathered.
    level(top, static_cast<int64_t>(rec_refs_.size()));
    for (int r : list_) order.push_back(r);
    for (auto it = without.rbegin(); it != without.rend(); ++it) order.push_back(*it);
  }

  std::vector<int64_t> order;
  std::vector<std::vector<int>> groups;

 private:
  // A descriptor at one depth of the gathering. base is the number of the input descriptor it
  // stems from and settles ties; split is the index of the node that takes its references one
  // level down, -1 until one is needed.
  struct Node {
    int base;
    int64_t priority;
    std::vector<int> refs;  // live references, slot order
    int split;
  };

  // Consumes the nodes of heap within a group of g records, highest priority plus live count
  // first. The key is worked out anew on each pass because gathering one node takes references
  // from others. With x in A B C and y in C D, x (3) goes first and moves A, B and C to the front
  // in turn, giving C B A; y is left with D alone and moves nothing.
  void level(std::vector<int> heap, int64_t g) {
    while (!heap.empty()) {
      size_t best = 0;
      for (size_t i = 1; i < heap.size(); ++i) {
        const Node& a = nodes_[heap[i]];
        const Node& b = nodes_[heap[best]];
        int64_t ka = a.priority + static_cast<int64_t>(a.refs.size());
        int64_t kb = b.priority + static_cast<int64_t>(b.refs.size());
        if (ka > kb || (ka == kb && a.base < b.base)) best = i;
      }
      int r = heap[best];
      heap.erase(heap.begin() + static_cast<long>(best));
      auto f = static_cast<int64_t>(nodes_[r].refs.size());
      // Copying the references and marking them consumed first makes the inner loop skip r itself
      // when it visits the same records.
      std::vector<int> mine = nodes_[r].refs;
      nodes_[r].refs.clear();
      for (int ref : mine) ref_node_[ref] = -1;
      // A single record has nothing to be brought together with, and a node covering the whole
      // group would not separate anything.
      if (f <= 1 || f >= g) continue;
      std::vector<int> child;
      std::vector<int> group;
      for (int ref : mine) {
        int rec = ref_rec_[ref];
        group.push_back(rec);
        // Splicing keeps list iterators valid, so pos_ needs no update.
        list_.splice(list_.begin(), list_, pos_[rec]);
        for (int k : rec_refs_[rec]) {
          int l = ref_node_[k];
          if (l < 0) continue;
          // A later group of this level uses the same split node again; the recursion below has
          // emptied it by then.
          if (nodes_[l].split < 0) {
            nodes_[l].split = static_cast<int>(nodes_.size());
            nodes_.push_back({nodes_[l].base, nodes_[l].priority, {}, -1});
          }
          int s = nodes_[l].split;
          // This is bound after the push_back above, which may move the elements of nodes_. The
          // last live reference fills the hole, so taking B out of {B, D, E} leaves {E, D}.
          auto& from = nodes_[l].refs;
          auto at = std::find(from.begin(), from.end(), k);
          *at = from.back();
          from.pop_back();
          // Inserting in front reverses the order: B and then D give {D, B}. One level down D is
          // moved first and B after it, so B ends up foremost.
          nodes_[s].refs.insert(nodes_[s].refs.begin(), k);
          ref_node_[k] = s;
          if (std::find(child.begin(), child.end(), s) == child.end()) child.push_back(s);
        }
      }
      groups.push_back(group);
      // The recursion runs before this level picks its next node, while the f records just
      // gathered still stand at the front of the list.
      level(child, f);
    }
  }

  std::vector<Node> nodes_;
  std::vector<int> ref_rec_;
  std::vector<int> ref_node_;
  std::map<int, std::vector<int>> rec_refs_;
  std::map<int, std::list<int>::iterator> pos_;
  std::list<int> list_;
};

// Trace switch set for one scope.
class TraceScope {
 public:
  TraceScope(const char* name, int level) : name_(name) { AceTracer::set(name, level); }
  // The switch goes back to 0, whatever level it had before the scope.
  ~TraceScope() { AceTracer::set(name_, 0); }

 private:
  const char* name_;
};

// Reporter that checks the sorter's arrays at every progress mark and can fail one kind of line.
class ProgressProbe : public CaptureReporter {
 public:
  // The line is stored first, so a refused line can still be found in all(). At a mark the arrays
  // are checked from inside the callback, while the sort is under way.
  int report_func(const char* text) override {
    CaptureReporter::report_func(text);
    bool mark = std::strncmp(text, "PROGRESS\t=", 10) == 0;
    if (mark) {
      ++marks;
      if (head && head->check_refs() != 0) ++broken;
    }
    return fail_prefix && std::strncmp(text, fail_prefix, std::strlen(fail_prefix)) == 0 ? -1 : 0;
  }
  // Not owned; with null the marks are counted without a check.
  SortHead* head = nullptr;
  const char* fail_prefix = nullptr;
  int marks = 0;
  int broken = 0;
};

class ProgressOn {
 public:
  ProgressOn() : was_(AceReporter::is_progress()) { AceReporter::set_progress(1); }
  // Unlike TraceScope, this restores the setting found at the start.
  ~ProgressOn() { AceReporter::set_progress(was_); }

 private:
  int was_;
};

enum { A, B, C, D, E, F };

}  // namespace

TEST(TeraSort, GathersTheLargerGroupFirst) {
  struct Case {
    const char* name;
    Input in;
    std::vector<int64_t> expected;
  };
  // x = 0, y = 1.
  Input raised = exact({{0}, {0}, {0, 1}, {1}}, 2);
  raised.base = {0, 5};  // y's base priority lifts it above x
  // In the second case y scores 5 + 2 = 7 against 3 for x, so C and D are moved first. x then has
  // A and B left, which go in front of them: B A D C.
  const Case cases[] = {
      {"x in A B C, y in C D", exact({{0}, {0}, {0, 1}, {1}}, 2), {C, B, A, D}},
      {"later groups first", raised, {B, A, D, C}},
      {"shared by all or by one moves nothing", exact({{0}, {0, 1}, {0}, {0}}, 2), {A, B, C, D}},
      {"no descriptors: last, reversed",
       exact({{0}, {}, {0, 1}, {}, {}, {1}}, 2),
       {C, A, F, E, D, B}},
      {"nothing referenced", exact({{}, {}, {}}, 1), {C, B, A}},
      {"no records", exact({}, 1), {}},
      // x gathers A to D; inside, y (B, D) is gathered one level down, in its slot order.
      {"subgroups first", exact({{0}, {0, 1}, {0}, {0, 1}, {1}}, 2), {B, D, C, A, E}},
  };
  for (const auto& c : cases) {
    // Starting at 1 keeps an rc that was not written from passing as success.
    int rc = 1;
    EXPECT_EQ(sorted_order(c.in, &rc), c.expected) << c.name;
    EXPECT_EQ(rc, 0) << c.name;
    EXPECT_EQ(Model(c.in).order, c.expected) << c.name << " (model)";
  }
}

TEST(TeraSort, RepeatedWordAddsOneReference) {
  SortHead head(2, nullptr, 0);
  // Two slots are just enough for the two records: if the repeated word took one, the add for
  // record 11 would be refused.
  ASSERT_EQ(head.init(2, 1, 2), 0);
  SortDesc* x = head.make_desc(2, "x", 0);
  ASSERT_NE(head.make_desc(0, "<TERM>", 0), nullptr);
  EXPECT_SETUP(head.begin_record(10));
  EXPECT_EQ(head.add_rec_ref(x), 1);
  EXPECT_EQ(head.add_rec_ref(x), 0);
  head.finish_record();
  EXPECT_SETUP(head.begin_record(11));
  EXPECT_EQ(head.add_rec_ref(x), 1);
  head.finish_record();
  EXPECT_EQ(head.reference_count(), 2);
  EXPECT_EQ(x->count, 2);
  EXPECT_SETUP(head.finish_build());
  EXPECT_EQ(head.check_refs(), 0);
  TraceScope check("CHECK_MULTI_DUPS", 1);
  EXPECT_EQ(head.sort(AceReporter::null()), 0);
  EXPECT_EQ(head.check_list(), 0);
}

TEST(TeraSort, CheckMultiDupsNamesTheDescriptor) {
  // Descriptor 1 is given one record more than it gets.
  Input in = exact({{0}, {0, 1}, {1, 2}, {2}}, 3);
  // The declared count becomes 3, while records 1 and 2 are the ones that refer to this
  // descriptor.
  in.frequency[1] += 1;
  {
    // The inner block ends the switch, so the second half sorts the same input with the check off.
    TraceScope check("CHECK_MULTI_DUPS", 1);
    SortHead head(4, nullptr, 0);
    build(&head, in);
    CaptureReporter out;
    EXPECT_EQ(head.sort(&out), -2);
    EXPECT_NE(
        out.all().find("ERROR: Cannot sort this structure, because Descriptor 1\n was added 2 "
                       "times instead 3 times\n"),
        std::string::npos)
        << out.all();
  }
  // Unchecked, the unused slot is only a gap.
  int rc = 1;
  EXPECT_EQ(sorted_order(in, &rc), Model(in).order);
  EXPECT_EQ(rc, 0);
}

TEST(TeraSort, RefusesEntriesBeyondItsSizes) {
  QuietReporter quiet;
  SortHead head(2, nullptr, 0);
  EXPECT_EQ(head.init(-1, 1, 2), -1);
  // One more than an int32_t can hold. Neither refusal spoils the head, which the next init() sets
  // up normally.
  EXPECT_EQ(head.init(int64_t{1} << 31, 1, 2), -1);
  ASSERT_EQ(head.init(3, 1, 2), 0);
  // The refused descriptor uses nothing up: x and the closing one still fit afterwards.
  EXPECT_EQ(head.make_desc(4, "x", 0), nullptr);  // more slots than the capacity
  SortDesc* x = head.make_desc(1, "x", 0);
  ASSERT_NE(x, nullptr);
  SortDesc* term = head.make_desc(0, "<TERM>", 0);
  ASSERT_NE(term, nullptr);
  EXPECT_EQ(head.make_desc(0, "extra", 0), nullptr);  // descriptors used up
  EXPECT_EQ(head.add_rec_ref(x), -1);                 // no record open
  ASSERT_NE(head.begin_record(0), nullptr);
  EXPECT_EQ(head.add_rec_ref(x), 1);
  EXPECT_EQ(head.add_rec_ref(term), -1);  // no slot of its own
  // A record may be opened while the one before it has not been closed with finish_record().
  ASSERT_NE(head.begin_record(1), nullptr);
  EXPECT_EQ(head.add_rec_ref(x), -1);  // its one slot is taken
  EXPECT_EQ(head.begin_record(2), nullptr);
  SortDesc foreign;
  EXPECT_EQ(head.add_rec_ref(&foreign), -1);
  EXPECT_EQ(head.reference_count(), 1);
  EXPECT_EQ(head.check_refs(), 0);
  ASSERT_EQ(head.finish_build(), 0);
  EXPECT_EQ(head.sort(AceReporter::null()), 0);
  // x holds a single record, so nothing is gathered; record 1 has no reference and comes last.
  EXPECT_EQ(walk(head), (std::vector<int64_t>{0, 1}));
  EXPECT_EQ(head.begin_record(2), nullptr);  // the list is linked
  EXPECT_EQ(head.check_list(), 0);
}

TEST(TeraSort, NestedDescriptorsOpenOneLevelEach) {
  // Record j holds descriptors 0 .. j: every descriptor but the first splits the group left by
  // the one before, so the gathering goes one level deeper per descriptor.
  const int n = 100;
  Records recs(n);
  for (int j = 0; j < n; ++j)
    for (int d = 0; d <= j; ++d) recs[j].push_back(d);
  // Descriptor d lies in n - d records. Descriptor 0 covers all 100 and is passed over, 1 gathers
  // 99 of 100, 2 gathers 98 of those 99, and so on down to 98 with 2 of 3: 98 nested levels.
  Input in = exact(recs, n);
  int rc = 1;
  std::vector<int64_t> got = sorted_order(in, &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(got, Model(in).order);
}

TEST(TeraSort, RandomInputMatchesTheModel) {
  std::mt19937 rng(70);
  for (int round = 0; round < 300; ++round) {
    int records = 1 + static_cast<int>(rng() % 120);
    int descriptors = 1 + static_cast<int>(rng() % 30);
    int max_words = 1 + static_cast<int>(rng() % 8);
    Records recs(records);
    for (auto& rec : recs) {
      int words = static_cast<int>(rng() % (max_words + 1));
      for (int w = 0; w < words; ++w) {
        // Skewed: low numbers are frequent.
        int d = static_cast<int>((rng() % descriptors) * (rng() % descriptors) / descriptors);
        rec.push_back(d);
        if (rng() % 10 == 0) rec.push_back(d);
      }
    }
    Input in = exact(recs, descriptors, static_cast<int32_t>(rng() % 3) * 50);
    for (auto& f : in.frequency)
      if (rng() % 8 == 0) ++f;  // unused slots
    if (rng() % 2) {
      in.base.resize(descriptors);
      for (auto& b : in.base) b = static_cast<int64_t>(rng() % 4);
    }

    SortHead head(records, nullptr, in.weight);
    build(&head, in);
    ASSERT_EQ(head.check_refs(), 0) << round;
    ASSERT_EQ(head.sort(AceReporter::null()), 0) << round;
    ASSERT_EQ(head.check_list(), 0) << round;
    ASSERT_EQ(head.check_refs(), 0) << round;
    std::vector<int64_t> got = walk(head);

    Model model(in);
    ASSERT_EQ(got, model.order) << round;
    // Sorting the result must give 0, 1, 2 and so on, which shows that no record was lost or
    // listed twice.
    std::vector<int64_t> perm = got;
    std::sort(perm.begin(), perm.end());
    for (int i = 0; i < records; ++i) ASSERT_EQ(perm[i], i) << round;
    // Every gathered group lies together.
    std::vector<int> at(records);
    for (int i = 0; i < records; ++i) at[got[i]] = i;
    for (const auto& group : model.groups) {
      int lo = records;
      int hi = -1;
      // Positions are distinct, so a span as long as the group leaves no room for a stranger.
      // Groups stay whole because their records' other references are used up in the recursion,
      // and a later group of the same level cannot take a member away.
      for (int r : group) lo = std::min(lo, at[r]), hi = std::max(hi, at[r]);
      ASSERT_EQ(hi - lo + 1, static_cast<int>(group.size())) << round;
    }
    // The same input again gives the same order.
    ASSERT_EQ(sorted_order(in), got) << round;
  }
}

TEST(TeraSort, ProgressEveryHundredThousandReferences) {
  ProgressOn on;
  std::mt19937 rng(5);
  const int records = 90000;
  Records recs(records);
  for (auto& rec : recs)
    for (int w = 0; w < 3; ++w)
      rec.push_back(static_cast<int>((rng() % 200) * (rng() % 200) / 200));
  Input in = exact(recs, 200);
  SortHead head(records, nullptr, 0);
  build(&head, in);
  int64_t refs = head.reference_count();
  // 90000 records with three draws give at most 270000 references; repeats within a record reduce
  // that, and this makes sure that enough remain for a progress mark.
  ASSERT_GT(refs, 200000);
  ProgressProbe probe;
  probe.head = &head;
  ASSERT_EQ(head.sort(&probe), 0);
  EXPECT_GE(probe.marks, 1);
  EXPECT_LE(probe.marks, refs / SortHead::kProgressStep);
  EXPECT_EQ(probe.broken, 0);  // the arrays were inverse at every mark
  // This line carries the number of references in thousands, rounded down.
  EXPECT_NE(probe.all().find("PROGRESS\t~\t" + std::to_string(refs / 1000)), std::string::npos);

  struct Failing {
    const char* prefix;
  };
  // Each pass refuses a different kind of line, and the sort has to give up with -1 whichever it
  // is.
  for (const Failing& f :
       {Failing{"Building initial"}, Failing{"PROGRESS\t~"}, Failing{"PROGRESS\t="}}) {
    QuietReporter quiet;
    SortHead again(records, nullptr, 0);
    build(&again, in);
    ProgressProbe failing;
    failing.fail_prefix = f.prefix;
    EXPECT_EQ(again.sort(&failing), -1) << f.prefix;
  }
}

TEST(TeraSort, LookupsAndSwapsKeepTheArraysInverse) {
  // References are numbered through the records: 0 and 1 belong to record 0, 2 and 3 to record 2,
  // 4 to record 3, and 5 to 7 to record 4.
  Input in = exact({{0, 1}, {}, {1, 2}, {0}, {2, 0, 1}}, 3);
  SortHead head(5, nullptr, 0);
  build(&head, in);
  // Every reference leads back to its record and its descriptor.
  for (int64_t ref = 0; ref < head.reference_count(); ++ref) {
    SortRecord* rec = head.get_record(ref);
    ASSERT_NE(rec, nullptr);
    EXPECT_LE(rec->first_ref, ref);
  }
  EXPECT_EQ(head.get_record(head.reference_count()), nullptr);
  EXPECT_EQ(head.get_record(0)->old_index, 0);
  EXPECT_EQ(head.get_record(2)->old_index, 2);  // record 1 has no references
  for (int32_t d = 0; d < 3; ++d) {
    SortDesc* desc = head.descriptor(d);
    for (int32_t i = 0; i < desc->count; ++i) {
      int32_t ref = head.get_desc_ref(desc, i);
      EXPECT_EQ(head.get_desc(desc->slot_offset + i), desc);
      EXPECT_NE(head.get_record(ref), nullptr);
    }
  }
  EXPECT_EQ(head.debug(), 3);
  head.swap_desc_refs(0, 1);
  EXPECT_EQ(head.check_refs(), 0);
  head.swap_rec_refs(0, 4);
  EXPECT_EQ(head.check_refs(), 0);
  SortDesc* first = head.descriptor(0);
  // Deleting the last live slot leaves the count as it was, so the caller has to lower it before
  // the arrays agree again.
  head.del_desc_ref(first->slot_offset + first->count - 1, 1);
  EXPECT_EQ(head.check_refs(), -1);  // a consumed reference inside a live range
  --first->count;
  EXPECT_EQ(head.check_refs(), 0);

  // Cursors over the array: front area in input order, back area reversed.
  int64_t front = 0;
  // One past the last of six entries: four records with references, the head, and record 1.
  int64_t back = 6;
  EXPECT_EQ(head.find_record(&front, &back, 0), 0);
  EXPECT_EQ(head.find_record(&front, &back, 1), 5);  // the one record without references
  // A miss must not move the cursors, as the next call still finds record 2 at index 1.
  EXPECT_EQ(head.find_record(&front, &back, 3), -1);
  EXPECT_EQ(head.find_record(&front, &back, 2), 1);
  EXPECT_EQ(head.set_new_order(), 6);
  EXPECT_EQ(head.get_new_order(4), 0);  // the head sits behind the four records with references
  EXPECT_EQ(head.get_new_order(5), 5);
}

TEST(TeraSort, RecordNodesAsAList) {
  SortRecord nodes[4] = {{0, 10}, {2, 11}, {2, 12}, {5, 13}};
  // Here link_next() hangs the node on behind its argument, so the list starts out in array order.
  for (int i = 1; i < 4; ++i) nodes[i].link_next(&nodes[i - 1]);
  EXPECT_EQ(nodes[0].count(), 3);
  // With true the node lands directly behind the first one, and node 2 becomes the new tail.
  nodes[3].move_before(&nodes[0], true);  // 0 3 1 2
  std::vector<int64_t> order;
  for (SortRecord* p = &nodes[0]; p; p = p->next) order.push_back(p->old_index);
  EXPECT_EQ(order, (std::vector<int64_t>{10, 13, 11, 12}));
  EXPECT_EQ(nodes[2].next, nullptr);
  EXPECT_EQ(nodes[1].prev, &nodes[3]);
  struct Case {
    int64_t key;
    int expected;  // index, -1 for null
  };
  // The search goes by array position, not by the links changed above, and returns the last node
  // whose first_ref is not above the key. Nodes 1 and 2 both start at 2, and key 2 gives node 2,
  // since node 1 has no references of its own. Keys below the first start give null.
  const Case cases[] = {{-1, -1}, {0, 0}, {1, 0}, {2, 2}, {4, 2}, {5, 3}, {9, 3}};
  for (const auto& c : cases) {
    SortRecord* got = SortRecord::find_rec(4, nodes, c.key);
    EXPECT_EQ(got ? static_cast<int>(got - nodes) : -1, c.expected) << c.key;
  }
}
