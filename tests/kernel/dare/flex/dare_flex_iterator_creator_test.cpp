// Free-form iterator creation on plain fields whose candidates list record ids: duplicate ids
// against a plain count of sightings, skip words and the threshold, phrase segments against
// the plain formulas, regions, potentials, mandatory fields, and the hand-out to several heaps.
#include "kernel/dare/flex/dare_flex_iterator_creator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_mem_point.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/dare/flex/dare_flex_heap.h"
#include "kernel/dare/flex/dare_flex_input.h"
#include "kernel/dare/flex/dare_flex_iterator.h"
#include "kernel/dare/flex/dare_flex_output.h"
#include "kernel/dare/flex/dare_flex_region.h"
#include "kernel/dare/flex/dare_interval_heap.h"
#include "kernel/dare/model/dare_field.h"
#include "kernel/dare/model/dare_flex_config.h"
#include "kernel/dare/model/dare_session_field.h"
#include "kernel/dast/field/dast_base.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/records/dast_info_iterator.h"
#include "kernel/dast/records/dast_info_list.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "testing/capture_reporter.h"
#include "testing/field_fixture.h"
#include "testing/stub_base.h"
#include "testing/succeeded.h"

namespace {

using It = DareFlexIterator;
// Field ids run from 0 to 3, so the field masks in these tests use the low four bits: 0b10 is
// field 1, 0b100 is field 2.
constexpr int kFields = 4;

// Lists the records an iterator stands for, in its own order, and gives an empty list for null or
// a failed clone. It walks a clone, so the iterator that a heap still holds keeps its position.
// The limit keeps an iterator over every record from filling the list without end.
std::vector<uint32_t> records_of(const DastInfoIterator* info, uint32_t limit = 100000) {
  std::vector<uint32_t> out;
  if (!info) return out;
  AceAttach a;
  // The arena is declared before the clone, so the clone is destroyed first and does not outlive
  // the memory it was given.
  std::unique_ptr<DastInfoIterator> it(info->clone(0, &a, 0));
  if (!it) return out;
  // get_record() alternates between the start of a run and its exclusive end, with one promote()
  // between the two. A range stored as {10, 12} is read as from = 10, then end = 12, and adds 10
  // and 11. The second promote() moves on to the next start.
  for (uint32_t from = it->get_record(); from != DastInfoIterator::kEnd && from < limit;
       from = it->get_record()) {
    it->promote();
    for (uint32_t r = from; r < it->get_record() && r < limit; ++r) out.push_back(r);
    it->promote();
  }
  return out;
}

// What a created iterator is: its parts and their shares, its field and records.
struct Seen {
  // `first` is the first query part, or -1 for an iterator that belongs to no part. The three
  // vectors hold one entry per covered part, counted from `first`. `slot` is compared by address
  // with the creator's dup_array() of the same heap, so null means that the iterator takes no part
  // in duplicate handling.
  int field, first, parts, weight, maximum;
  std::vector<int> part_weights, part_maxima, packed;
  std::vector<uint32_t> records;
  const uint32_t* slot;
  std::string label;
};

// Copies what the tests compare out of an iterator, so the checks do not depend on its class. An
// iterator covers one part unless it is a MultiIterator, whose half-open part range then replaces
// the defaults.
Seen seen(const It* it) {
  Seen s{it->field(),
         it->query_part(),
         1,
         it->weight(),
         it->max_contrib(),
         {},
         {},
         {},
         {},
         it->duplicate_slot(),
         it->label() ? it->label() : ""};
  if (auto* m = dynamic_cast<const It::MultiIterator*>(it)) {
    s.first = m->first_part();
    s.parts = m->end_part() - m->first_part();
  }
  // With a first part of -1 the loop does not run, so the part vectors stay empty and get_weight()
  // is not asked for a part that does not exist.
  for (int p = s.first; p < s.first + s.parts && s.first >= 0; ++p) {
    s.part_weights.push_back(it->get_weight(p));
    s.part_maxima.push_back(it->get_max_contrib(p));
    s.packed.push_back(it->get_full_contrib(p));
  }
  s.records = records_of(it->info());
  return s;
}

// Sorting by first part, then field, weight and records gives the tests a fixed order whatever
// order the heap keeps. That is why they may index the result: its[0] is the iterator with the
// lowest first part.
std::vector<Seen> all_of(const DareFlexHeap& heap) {
  std::vector<Seen> out;
  for (int i = 0; i < heap.num_iterators(); ++i) out.push_back(seen(heap.iterator_at(i)));
  std::sort(out.begin(), out.end(), [](const Seen& a, const Seen& b) {
    return std::tie(a.first, a.field, a.weight, a.records) <
           std::tie(b.first, b.field, b.weight, b.records);
  });
  return out;
}

// Rebuilds the value get_full_contrib() is expected to return: field in the top byte, confidence
// in the next, contribution in the low 16 bits. For packed(2, 200, 6666) that is 33554432 +
// 13107200 + 6666 = 46668298. The contribution must stay below 65536 or it would carry into the
// confidence; the largest one used here is 255 * 255 = 65025.
int packed(int field, int confidence, int contribution) {
  return static_cast<int>((static_cast<uint32_t>(field) << 24) +
                          (static_cast<uint32_t>(confidence) << 16) +
                          static_cast<uint32_t>(contribution));
}

// Plain fields (no info map: a candidate's ids are its records), a `DareField` each without a
// rescale shape (confidence = quality), graphs over several query parts, and an evaluation
// configuration with `heaps` collection heaps.
struct Rig {
  // Each output field gets weight 100, so a candidate of quality 200 contributes 200 * 100 =
  // 20000, the figure most expectations below start from. Both the field type and the weight can
  // be changed after construction, which some tests do before they build a creator.
  explicit Rig(int parts, int heaps = 1, std::vector<uint32_t> bounds = {})
      : flex(1, 65, 2500, -1), config(kFields, 1000, &flex) {
    config.numQueryParts = parts;
    config.initialize(1);
    config.partLengths.assign(static_cast<size_t>(parts), 2550);
    config.minValue = 50;
    for (int f = 0; f < kFields; ++f) {
      EXPECT_SETUP(base_fields[f].set_name(("F" + std::to_string(f)).c_str()));
      base_fields[f].set_type(ADVANCED);
      dare[f] = std::make_unique<DareField>(f, &base_fields[f], &conf, 1000);
      outputs[f].init_input_arrays(8);
      outputs[f].configure_field(f, 100);
    }
    for (int h = 0; h < heaps; ++h) {
      // Heap h starts at bounds[h]; heaps beyond the end of the list start at record 0.
      made.push_back(std::make_unique<DareFlexHeap>(
          &config, h < static_cast<int>(bounds.size()) ? bounds[h] : 0));
      EXPECT_SETUP(made.back()->init(nullptr));
      heap_ptrs.push_back(made.back().get());
    }
  }

  // A graph of `nodes` nodes for input `in` starting at query part `first_part`, over every
  // field.
  TeraScanGraph* input(int in, int nodes, int first_part = 0) {
    // Edges run between nodes, and an edge source -> target covers the parts source up to target -
    // 1. A query of n parts therefore needs n + 1 nodes, which is why a rig of 4 parts asks for a
    // graph of 5.
    graphs.emplace_back(new TeraScanGraph(0, "q", 128, 1000, 255, 0));
    graphs.back()->init(nodes);
    // The list grows to fit the index. Tests that later read graphs[i] as the graph of input i
    // rely on inputs being added in ascending order, because `graphs` is filled in order of the
    // calls.
    if (static_cast<int>(inputs.size()) <= in) inputs.resize(static_cast<size_t>(in) + 1);
    inputs[in].graph = graphs.back().get();
    inputs[in].first_part = first_part;
    return graphs.back().get();
  }
  // The inputs as the evaluation keeps them, linked to the outputs.
  DareFlexInputField* finish() {
    // Builds the array anew from the graphs registered so far, so all input() calls must come
    // first. A second call replaces the array and leaves a pointer from an earlier call dangling.
    fields_in = std::make_unique<DareFlexInputField[]>(inputs.size());
    DareField* fields[kFields];
    for (int f = 0; f < kFields; ++f) fields[f] = dare[f].get();
    for (size_t i = 0; i < inputs.size(); ++i) {
      fields_in[i].configure_field(inputs[i].graph, kFields, fields,
                                   static_cast<unsigned>(inputs[i].first_part), DastOptions::APPROX,
                                   static_cast<int>(i));
      EXPECT_SETUP(fields_in[i].finalize(outputs, kFields));
    }
    return fields_in.get();
  }
  int num_inputs() const { return static_cast<int>(inputs.size()); }

  // A candidate over `ids` on the edge source -> target of field f (made when missing).
  TeraCand* put(TeraScanGraph* g, int source, int target, int f, int q, const std::string& text,
                std::vector<uint32_t> ids, int edge_flags = 0, uint16_t cand_flags = 0) {
    // Candidates with the same source, target, field and edge flags share one edge. Different
    // flags lead to a separate edge between the same nodes.
    TeraScanGraph::Edge* e = g->get_edge(source, target, f, edge_flags, 0);
    if (!e) e = make_edge(g, source, target, f, edge_flags);
    store.push_back(std::move(ids));
    auto* c = new TeraCand(static_cast<int>(store.back().size()), store.back().data(),
                           e->get_result()->arena.arena.attach(text.c_str()));
    c->flags = cand_flags;
    e->add_cand(q, c);
    return c;
  }
  void put_cand(TeraScanGraph* g, int source, int target, int f, int q, TeraCand* c,
                int edge_flags = 0) {
    TeraScanGraph::Edge* e = g->get_edge(source, target, f, edge_flags, 0);
    if (!e) e = make_edge(g, source, target, f, edge_flags);
    e->add_cand(q, c);
  }

  // Results take any quality from 1: confidences are the qualities themselves here.
  static TeraScanGraph::Edge* make_edge(TeraScanGraph* g, int source, int target, int f, int flags,
                                        int mark = 0) {
    TeraScanGraph::Edge* e = g->create_edge(source, target, "q", f, flags, mark);
    e->get_result()->allow(1, 1000);
    return e;
  }

  // The creator gets pointers to the rig's configuration, heap list and arena, so it must not
  // outlive the rig. What it does shows up in config and in the heaps, where the tests read it
  // back. Several creators may be made on one rig, as the tests do that add an iterator after a
  // filter was installed.
  DareFlexIteratorCreator creator(const DareFlexRegion* region = nullptr) {
    return DareFlexIteratorCreator(&config, region, heap_ptrs.data(),
                                   static_cast<int>(heap_ptrs.size()), &arena);
  }

  struct InputPlan {
    TeraScanGraph* graph = nullptr;
    int first_part = 0;
  };
  // Declared before `config`, whose initializer takes its address; members are initialized in
  // order of declaration.
  DareFlexConfig flex;
  DareFlexEvalConfig config;
  DareSessionFieldConfig conf{"F", 0, 0, -1, 1};
  DastBaseField base_fields[kFields];
  std::unique_ptr<DareField> dare[kFields];
  DareFlexOutputField outputs[kFields];
  std::vector<std::unique_ptr<TeraScanGraph>> graphs;
  std::vector<InputPlan> inputs;
  std::unique_ptr<DareFlexInputField[]> fields_in;
  // The arena and the id lists stand before the heaps, so at destruction the heaps and the
  // iterators in them go first, while the memory they refer to still exists.
  AceAttach arena;
  // A deque, because push_back on it leaves earlier elements in place. Candidates and info
  // iterators are given raw pointers into these vectors and more lists are added afterwards.
  std::deque<std::vector<uint32_t>> store;
  std::vector<std::unique_ptr<DareFlexHeap>> made;
  std::vector<DareFlexHeap*> heap_ptrs;
};

// Field mask with all 64 bits set, which excludes no field from creation.
constexpr uint64_t kAll = ~uint64_t{0};

// ---- creation cases ----

TEST(DareFlexIteratorCreator, DuplicateIdsAndSlots) {
  // The flag decides only whether calculate_dup_ids() is skipped. When it is true, no ids are
  // calculated and even the two anna iterators must come without a slot. When it is false, one id
  // is made and both share the slot array of heap 0.
  for (bool use_duplicates : {false, true}) {
    Rig s(4);
    TeraScanGraph* g = s.input(0, 5);
    // The text up to '|' and the field make the key, so "anna|x" and "anna" count as two sightings
    // of one key although their qualities, 200 and 180, differ.
    s.put(g, 0, 1, 0, 200, "anna|x", {3, 7});
    s.put(g, 2, 3, 0, 180, "anna", {3, 7});
    s.put(g, 1, 2, 0, 200, "bob", {5});
    DareFlexInputField* in = s.finish();
    auto c = s.creator();
    if (!use_duplicates) EXPECT_EQ(c.calculate_dup_ids(in, 1), 1);
    c.create_field_iterators(in, kAll, nullptr);
    std::vector<Seen> its = all_of(*s.heap_ptrs[0]);
    ASSERT_EQ(its.size(), 3u);
    const uint32_t* slot = use_duplicates ? nullptr : c.dup_array(0);
    EXPECT_EQ(its[0].slot, slot) << "anna on part 0";
    EXPECT_EQ(its[1].slot, nullptr) << "bob, seen once";
    EXPECT_EQ(its[2].slot, slot) << "anna on part 2";
    if (!use_duplicates) {
      // Node 1 has a single edge, the one with bob. An id of 0 means that the key was not seen
      // twice.
      EXPECT_EQ(c.get_dup_id(s.graphs[0]->get_node(1)->edges->get_result()->get_best_cand(), 0), 0);
    }
  }
}

TEST(DareFlexIteratorCreator, SkipWordRaisesBaseValuesAndThreshold) {
  Rig s(5);
  TeraScanGraph* g = s.input(0, 6);
  // The skip word covers parts 2 and 3 with quality 200 at weight 100, so each of the two gets the
  // base value 20000. The ordinary candidate on part 0 leaves its base value at 0. The expected
  // threshold of 40000 equals the two base values added up.
  s.put_cand(g, 2, 4, 0, 200, TeraCand::create_always_hits_cand("the"));
  s.put(g, 0, 1, 1, 150, "x", {4});
  DareFlexInputField* in = s.finish();
  auto c = s.creator();
  // The three calls go in this order: ids first, because the iterators are given their slots when
  // they are made, then the iterators, then the threshold, which is checked together with the base
  // values that creation leaves behind.
  c.calculate_dup_ids(in, 1);
  c.create_field_iterators(in, kAll, nullptr);
  c.compute_threshold();
  EXPECT_EQ(std::vector<int>({c.base_value(0), c.base_value(1), c.base_value(2), c.base_value(3),
                              c.base_value(4)}),
            std::vector<int>({0, 0, 20000, 20000, 0}));
  EXPECT_EQ(s.config.threshold, 40000);
  // The skip word still has its iterator (over every record), without duplicate slot.
  std::vector<Seen> its = all_of(*s.heap_ptrs[0]);
  ASSERT_EQ(its.size(), 2u);
  EXPECT_EQ(its[1].first, 2);
  EXPECT_EQ(its[1].parts, 2);
  EXPECT_EQ(its[1].slot, nullptr);
  EXPECT_EQ(c.get_num_iterators(), 2);
}

// The hits cover parts 1-2 with quality 200 and parts 2-3 with 100. That makes quality sums of
// 200, 300 and 100, 600 in total, and largest qualities of 200, 200 and 100. The weight is 100 *
// (200 * 200 + 300 * 200 + 100 * 100) / 600 = 18333. Parts 1 to 3 have no gap, so a single
// iterator stands for both hits.
TEST(DareFlexIteratorCreator, PhraseOverlappingPositionsBecomeOneIterator) {
  Rig s(5);
  TeraScanGraph* g = s.input(0, 6);
  s.put(g, 1, 3, 2, 200, "new york", {9, 11}, TeraScanGraph::kEdgeUnify);
  s.put(g, 2, 4, 2, 100, "new york", {9, 11}, TeraScanGraph::kEdgeUnify);
  DareFlexInputField* in = s.finish();
  auto c = s.creator();
  c.create_field_iterators(in, kAll, nullptr);
  std::vector<Seen> its = all_of(*s.heap_ptrs[0]);
  ASSERT_EQ(its.size(), 1u);
  const Seen& it = its[0];
  EXPECT_EQ(it.first, 1);
  EXPECT_EQ(it.parts, 3);
  EXPECT_EQ(it.weight, 18333);
  EXPECT_EQ(it.maximum, 25500);
  // Each share is weight * sum * largest / 600, cut to an integer: 6666, 10000 and 1666. These add
  // up to 18332, one short of 18333, and the part with the largest sum takes the missing 1.
  EXPECT_EQ(it.part_weights, std::vector<int>({6666, 10001, 1666}));
  // The maxima divide 100 * 255 = 25500 by the sums alone: 200/600, 300/600 and 100/600 of it.
  // Here nothing is lost to rounding.
  EXPECT_EQ(it.part_maxima, std::vector<int>({8500, 12750, 4250}));
  // The confidence packed for a part is the largest quality that covers it. The middle part lies
  // under both hits and so carries 200, not 100.
  EXPECT_EQ(it.packed,
            std::vector<int>({packed(2, 200, 6666), packed(2, 200, 10001), packed(2, 100, 1666)}));
  EXPECT_EQ(it.records, std::vector<uint32_t>({9, 11}));
}

// No hit covers part 1, so the phrase splits into the segments [0, 1) and [2, 3). A segment of one
// part gets plain weight * quality: 100 * 200 = 20000 and 100 * 150 = 15000.
TEST(DareFlexIteratorCreator, PhraseWithAGapGivesOneIteratorPerSegment) {
  Rig s(4);
  TeraScanGraph* g = s.input(0, 5);
  s.put(g, 0, 1, 1, 200, "new york", {9}, TeraScanGraph::kEdgeUnify);
  s.put(g, 2, 3, 1, 150, "new york", {9}, TeraScanGraph::kEdgeUnify);
  DareFlexInputField* in = s.finish();
  auto c = s.creator();
  c.create_field_iterators(in, kAll, nullptr);
  std::vector<Seen> its = all_of(*s.heap_ptrs[0]);
  ASSERT_EQ(its.size(), 2u);
  EXPECT_EQ(std::make_tuple(its[0].first, its[0].parts, its[0].weight),
            std::make_tuple(0, 1, 20000));
  EXPECT_EQ(std::make_tuple(its[1].first, its[1].parts, its[1].weight),
            std::make_tuple(2, 1, 15000));
  EXPECT_EQ(its[1].packed, std::vector<int>({packed(1, 150, 15000)}));
}

// Each case has a hit that yields no iterator and shows where it is recorded instead. The first
// three raise the potentials of the covered parts and set the field's bit in reevalMask. The
// amortized edge leaves the potentials at 0 and sets the bit in amortizedMask only.
TEST(DareFlexIteratorCreator, PotentialsInsteadOfIterators) {
  struct Case {
    const char* name;
    bool secondary_field, amortized, secondary_cand;
    std::vector<int> potentials;  // over the region's 3 parts
    uint64_t reeval, amortized_mask;
  };
  // Field 1, weight 100, edge over whole-query parts 2..3, region from part 1.
  const Case cases[] = {
      {"secondary field", true, false, false, {0, 5000, 5000}, 0b10, 0},
      {"frequent", false, false, false, {0, 100 * (180 - 5), 100 * (180 - 5)}, 0b10, 0},
      {"secondary candidate", false, false, true, {0, 5000, 5000}, 0b10, 0},
      {"amortized frequent", false, true, false, {0, 0, 0}, 0, 0b10},
  };
  for (const Case& k : cases) {
    // Three parts is the size of the region [1, 4), not of the graph, whose five nodes span four
    // parts. The potentials are laid out by region part.
    Rig s(3);
    s.config.primaryMask = 0;
    if (k.secondary_field) s.config.secondaryMask = 0b10;
    TeraScanGraph* g = s.input(0, 5);
    const int flags = k.amortized ? TeraScanGraph::kEdgeAmortized : 0;
    TeraCand* freq = TeraCand::create_frequent_cand("frequent");
    if (k.secondary_cand) freq->flags = DareFlexIteratorCreator::kSecondaryCand;
    s.put_cand(g, 2, 4, 1, 180, freq, flags);
    // This joins the same edge as the frequent candidate. It shows that on a secondary field even
    // a candidate with listed records produces no iterator.
    if (k.secondary_field) s.put(g, 2, 4, 1, 180, "listed", {4}, flags);
    DareFlexInputField* in = s.finish();
    DareFlexRegion region(1, 4, 0, 0);
    auto c = s.creator(&region);
    c.create_field_iterators(in, kAll, nullptr);
    EXPECT_EQ(s.config.potentials, k.potentials) << k.name;
    EXPECT_EQ(s.config.reevalMask, k.reeval) << k.name;
    EXPECT_EQ(s.config.amortizedMask, k.amortized_mask) << k.name;
    EXPECT_EQ(c.get_num_iterators(), 0) << k.name;
  }
}

// Only hits inside the region become iterators, their parts counted from its first part.
TEST(DareFlexIteratorCreator, RegionKeepsInsideHitsRelative) {
  struct Case {
    int input_first, source, target;
    int first;  // region-relative first part, -1 when skipped
  };
  // Region [2, 5): whole-query node positions from 2 up to 5.
  const Case cases[] = {
      {0, 1, 2, -1},                                // starts before the region
      {0, 2, 3, 0},                                 // at its start
      {0, 3, 5, 1},                                 // ends at its end
      {0, 4, 6, -1},                                // ends beyond it
      {0, 5, 6, -1},                                // starts at its end: ends beyond
      {2, 0, 1, 0},                                 // a later input: its node 0 is part 2
      {2, 1, 3, 1},  {2, 2, 4, -1}, {1, 0, 2, -1},  // starts at part 1
      {1, 1, 4, 0},
  };
  for (const Case& k : cases) {
    Rig s(3);
    TeraScanGraph* g = s.input(0, 8, k.input_first);
    s.put(g, k.source, k.target, 0, 200, "x", {6});
    DareFlexInputField* in = s.finish();
    DareFlexRegion region(2, 5, 0, 0);
    auto c = s.creator(&region);
    CaptureDefault quiet;
    c.create_field_iterators(in, kAll, nullptr);
    std::vector<Seen> its = all_of(*s.heap_ptrs[0]);
    const std::string row = std::to_string(k.input_first) + ":" + std::to_string(k.source) + "->" +
                            std::to_string(k.target);
    if (k.first < 0) {
      EXPECT_TRUE(its.empty()) << row;
    } else {
      ASSERT_EQ(its.size(), 1u) << row;
      EXPECT_EQ(its[0].first, k.first) << row;
      // The hit keeps its full length; one that crosses a border of the region is dropped whole
      // and not shortened.
      EXPECT_EQ(its[0].parts, k.target - k.source) << row;
    }
  }
}

TEST(DareFlexIteratorCreator, EdgesOfFieldsOutsideTheInputOrTheOutputs) {
  Rig s(2);
  TeraScanGraph* g = s.input(0, 3);
  s.put(g, 0, 1, 3, 200, "x", {6});
  s.put(g, 1, 2, 2, 200, "y", {6});
  s.put(g, 0, 2, 1, 200, "z", {6});
  DareFlexInputField* in = s.finish();
  // An input without field 3: the edge is skipped with the warning.
  DareFlexInputField narrow;
  // This input knows fields 1 and 2 only, while the shared graph also has an edge of field 3.
  DareField* two[] = {s.dare[1].get(), s.dare[2].get()};
  narrow.configure_field(g, 2, two, 0, DastOptions::APPROX, 0);
  EXPECT_SETUP(narrow.finalize(s.outputs, kFields));
  auto c = s.creator();
  CaptureDefault rep;
  // The mask clears bit 2, so the edge of field 2 is dropped as well. Of the three edges, only the
  // one of field 1 can become an iterator.
  c.create_field_iterators(&narrow, kAll & ~uint64_t{0b100}, nullptr);
  EXPECT_NE(rep.all().find("ERROR! Cannot assign output field for base field ID 3"),
            std::string::npos);
  std::vector<Seen> its = all_of(*s.heap_ptrs[0]);
  ASSERT_EQ(its.size(), 1u) << "field 2 is no output, field 3 not the input's";
  EXPECT_EQ(its[0].field, 1);
  (void)in;
}

TEST(DareFlexIteratorCreator, MandatoryFieldEmptyTooOftenGoesToReevaluation) {
  Rig s(2);
  // With the bit added below, fields 1, 2 and 3 are mandatory. Field 2 is also absolute and field
  // 3 is BASIC, and neither gets an iterator or a bit in reevalMask. Only field 1 is passed on,
  // hence 0b0010.
  s.config.mandatoryMask = 0b0110;
  s.config.absoluteMask = 0b0100;
  s.base_fields[1].set_type(0);  // not advanced: its empty candidate is the frequent one
  s.base_fields[3].set_type(BASIC);
  s.config.mandatoryMask |= 0b1000;
  std::vector<DastBaseField*> fields;
  for (auto& f : s.base_fields) fields.push_back(&f);
  StubBase base(fields, 1000);
  auto c = s.creator();
  EXPECT_EQ(c.init_iterator_heaps(s.outputs, kFields, &base), 0);
  EXPECT_EQ(s.config.reevalMask, 0b0010u);
  EXPECT_EQ(c.get_num_iterators(), 0);
}

// A mandatory field's iterators cover exactly the records in which the field is empty,
// labelled, without parts, in every active heap from its bound.
TEST(DareFlexIteratorCreator, MandatoryIteratorsCoverTheEmptyRecords) {
  // The heaps start at records 0 and 30, so the second one must hold just 33 and 45 of the five
  // empty records.
  Rig s(2, 2, {0, 30});
  const std::vector<uint32_t> empty = {3, 8, 20, 33, 45};
  field_test::IdLists to_entry;
  for (uint32_t e : empty) to_entry.add(0, e);  // base id 0: the empty string
  // Record 4 has a non-empty value. It must not turn up in the iterator, which would happen if all
  // entries were taken and not just those of base id 0.
  to_entry.add(1, 4);
  s.base_fields[2].set_base_to_entry(to_entry.build());
  s.config.mandatoryMask = 0b100;
  std::vector<DastBaseField*> fields;
  for (auto& f : s.base_fields) fields.push_back(&f);
  StubBase base(fields, 1000);
  auto c = s.creator();
  c.init_iterator_heaps(s.outputs, kFields, &base);
  EXPECT_EQ(s.config.reevalMask, 0u);
  for (int h = 0; h < 2; ++h) {
    std::vector<Seen> its = all_of(*s.heap_ptrs[h]);
    ASSERT_EQ(its.size(), 1u) << h;
    EXPECT_EQ(its[0].label, "MANDATORY_ITERATOR");
    EXPECT_EQ(its[0].first, -1);
    EXPECT_EQ(its[0].weight, 0);
    EXPECT_EQ(its[0].field, 2);
    std::vector<uint32_t> want;
    for (uint32_t r : empty)
      if (h == 0 || r >= 30) want.push_back(r);
    EXPECT_EQ(its[0].records, want) << "heap " << h;
  }
}

// ---- handing out ----

TEST(DareFlexIteratorCreator, AddIteratorClonesPerActiveHeap) {
  // Heap 1 is switched off by an empty filter, which moves its lower bound to kDisabled. The
  // iterator should therefore reach heaps 0 and 2 only, and add_iterator() returns the number of
  // heaps that took it: 2.
  Rig s(2, 3, {1, 40, 50});
  EXPECT_SETUP(s.heap_ptrs[1]->add_filter(DastInfoIterator::create_empty_iterator()));
  ASSERT_EQ(s.heap_ptrs[1]->lower_bound(), DareFlexIteratorCreator::kDisabled);
  TeraScanGraph* g = s.input(0, 3);
  // The same text twice in the same field makes duplicate id 1, the only id there is.
  // create_field_iterators() is not called, so the heaps hold nothing but what the test adds by
  // hand.
  s.put(g, 0, 1, 0, 200, "x", {5, 60});
  s.put(g, 1, 2, 0, 200, "x", {5, 60});
  DareFlexInputField* in = s.finish();
  auto c = s.creator();
  ASSERT_EQ(c.calculate_dup_ids(in, 1), 1);
  s.store.push_back({5, 45, 60, 70});
  auto* info = new DastInfoSingleIterator(s.store.back().data(), 4, 0);
  EXPECT_EQ(c.add_iterator(It::create_flex_iterator(info, 100, 255, 1, 0, 1, 0, 0, &s.arena), 1),
            2);
  std::vector<Seen> first = all_of(*s.heap_ptrs[0]), last = all_of(*s.heap_ptrs[2]);
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(s.heap_ptrs[1]->num_iterators(), 1) << "only its filter";
  EXPECT_EQ(first[0].records, std::vector<uint32_t>({5, 45, 60, 70}));
  // Heap 2 starts at record 50, so 5 and 45 are left out of its copy.
  EXPECT_EQ(last[0].records, std::vector<uint32_t>({60, 70})) << "cloned from the bound";
  EXPECT_EQ(first[0].slot, c.dup_array(0));
  EXPECT_EQ(last[0].slot, c.dup_array(2)) << "each heap its own slot";
  // An id beyond those made, or none: no slot.
  for (int id : {0, -1, 2}) {
    // A fresh info for each call, because the previous one went into the iterator that was handed
    // over.
    info = new DastInfoSingleIterator(s.store.back().data(), 4, 0);
    c.add_iterator(It::create_flex_iterator(info, 100, 255, 1, 1, 1, 0, 0, &s.arena), id);
  }
  for (int h : {0, 2}) {
    int without = 0;
    for (const Seen& it : all_of(*s.heap_ptrs[h])) without += it.slot == nullptr;
    // Each of the two heaps now holds four iterators: the first with a slot and the three from the
    // loop without one.
    EXPECT_EQ(without, 3) << h;
  }
}

TEST(DareFlexIteratorCreator, IteratorNoHeapTakesIsDeleted) {
  Rig s(1, 2);
  for (auto* h : s.heap_ptrs)
    EXPECT_SETUP(h->add_filter(DastInfoIterator::create_empty_iterator()));
  auto c = s.creator();
  s.store.push_back({5});
  auto* info = new DastInfoSingleIterator(s.store.back().data(), 1, 0);
  // The leak checker sees it when it is not deleted.
  EXPECT_EQ(c.add_iterator(It::create_flex_iterator(info, 100, 255, 1, 0, 1, 0, 0, &s.arena), 0),
            0);
  EXPECT_EQ(c.get_num_iterators(), 2) << "the two filters";
}

// ---- properties ----

// Duplicate ids go exactly to the keys seen at least twice, numbered by their second sighting.
TEST(DareFlexIteratorCreator, DuplicateIdsMatchPlainCount) {
  std::mt19937 rng(104);
  // The two long texts are equal for 10000 characters and differ only in the last, so a key that
  // cut long texts short would merge them. "anna" and "anna|1" must merge, and the empty text is a
  // key like the others.
  const std::string long_a = std::string(10000, 'a') + "x";
  const std::string long_b = std::string(10000, 'a') + "y";
  const std::vector<std::string> texts = {"anna", "anna|1", "bob", "carl", "", long_a, long_b};
  for (int round = 0; round < 60; ++round) {
    Rig s(8);
    struct Put {
      int field;
      std::string text;
      uint16_t flags;
      TeraCand* cand;
    };
    std::vector<Put> order;  // in graph walk order: inputs, nodes, edges, groups, candidates
    const int inputs = 1 + static_cast<int>(rng() % 3);
    for (int in = 0; in < inputs; ++in) {
      TeraScanGraph* g = s.input(in, 4);
      const int n = static_cast<int>(rng() % 8);
      for (int k = 0; k < n; ++k) {
        const int src = static_cast<int>(rng() % 3);
        const int dst = src + 1 + static_cast<int>(rng() % (3 - src));
        // One candidate in four or so carries a flag. Flagged and unflagged candidates with the
        // same text have separate keys and are counted apart.
        s.put(g, src, dst, static_cast<int>(rng() % 2), 130 + static_cast<int>(rng() % 120),
              texts[rng() % texts.size()], {static_cast<uint32_t>(1 + rng() % 9)}, 0,
              static_cast<uint16_t>(rng() % 4 == 0));
      }
    }
    DareFlexInputField* in = s.finish();
    // The order is read back from the finished graphs and not noted while filling them, because
    // ids are numbered in the order of the walk, which can differ from the order of the put()
    // calls.
    for (int i = 0; i < inputs; ++i) {
      const TeraScanGraph* g = s.graphs[i].get();
      for (int node = 0; node < g->get_num_nodes(); ++node)
        for (const TeraScanGraph::Edge* e = g->get_node(node)->edges; e; e = e->next)
          for (const TeraCandGroup& grp : e->result->group_list())
            for (const TeraCand& c : grp) {
              std::string text = c.shown_string();
              order.push_back({e->origin_id, text.substr(0, text.find('|')), c.flags,
                               const_cast<TeraCand*>(&c)});
            }
    }
    std::map<std::tuple<int, std::string, bool>, int> sightings, ids;
    int next = 0;
    for (const Put& p : order) {
      const auto key = std::make_tuple(p.field, p.text, p.flags != 0);
      // Walking anna, bob, bob, anna, bob gives bob id 1 and anna id 2. The third bob changes
      // nothing, since the test is for exactly the second sighting.
      if (++sightings[key] == 2) ids[key] = ++next;
    }
    auto c = s.creator();
    ASSERT_EQ(c.calculate_dup_ids(in, inputs), next) << round;
    for (const Put& p : order) {
      const auto key = std::make_tuple(p.field, p.text, p.flags != 0);
      // The first sighting must report the id too, although the id is only made at the second.
      // Keys seen once report 0.
      const int want = ids.count(key) ? ids[key] : 0;
      ASSERT_EQ(c.get_dup_id(p.cand, p.field), want) << round << " " << p.text.size();
    }
  }
  // The keys must hold the whole text. In the phrase key the text comes first, 10001 characters
  // long, so the suffix starts at index 10001; the duplicate key starts with the field id.
  const TeraCand a(1u, long_a.c_str()), b(1u, long_b.c_str());
  EXPECT_NE(DareFlexIteratorCreator::dup_key(&a, 123), DareFlexIteratorCreator::dup_key(&b, 123));
  EXPECT_EQ(DareFlexIteratorCreator::dup_key(&a, 123).substr(0, 4), "123 ");
  EXPECT_NE(DareFlexIteratorCreator::phrase_key(&a, 123),
            DareFlexIteratorCreator::phrase_key(&b, 123));
  EXPECT_EQ(DareFlexIteratorCreator::phrase_key(&a, 123).substr(10001), "_123_0_1");
}

// Phrase segments against the formulas computed plainly on random hit positions.
TEST(DareFlexIteratorCreator, PhraseSegmentsMatchPlainFormulas) {
  std::mt19937 rng(1104);
  for (int round = 0; round < 300; ++round) {
    Rig s(10);
    const int w = 1 + static_cast<int>(rng() % 255);
    s.outputs[0].configure_field(0, w);
    TeraScanGraph* g = s.input(0, 11);
    const int hits = 1 + static_cast<int>(rng() % 5);
    std::vector<int> sums(10), largest(10);
    for (int k = 0; k < hits; ++k) {
      const int first = static_cast<int>(rng() % 9);
      // A hit covers one to three parts and ends at part 10 at the latest: from first = 8 the end
      // is 9 or 10.
      const int end = first + 1 + static_cast<int>(rng() % std::min(3, 10 - first));
      const int q = 128 + static_cast<int>(rng() % 128);
      // Each position on its own edge (the mark tells them apart).
      TeraScanGraph::Edge* e = g->create_edge(first, end, "q", 0, TeraScanGraph::kEdgeUnify, k);
      s.store.push_back({3});
      e->add_cand(q, new TeraCand(1, s.store.back().data(), "p"));
      for (int p = first; p < end; ++p) {
        // Overlapping hits add their qualities in `sums`, which sets how a segment is shared out
        // among its parts. `largest` gives the confidence of a part.
        sums[p] += q;
        largest[p] = std::max(largest[p], q);
      }
    }
    DareFlexInputField* in = s.finish();
    auto c = s.creator();
    c.create_field_iterators(in, kAll, nullptr);
    std::vector<Seen> want;
    for (int p = 0; p < 10;) {
      // Qualities start at 128, so a sum of 0 can only mean that no hit covers the part, and the
      // segment ends there.
      if (!sums[p]) {
        ++p;
        continue;
      }
      const int a = p;
      while (p < 10 && sums[p]) ++p;
      Seen seg{0, a, p - a, 0, 255 * w, {}, {}, {}, {3}, nullptr, ""};
      // A lone part skips the sharing by sums: several hits on it do not add up, only the largest
      // quality counts.
      if (p - a == 1) {
        seg.weight = w * largest[a];
        seg.packed = {packed(0, largest[a], seg.weight)};
        seg.part_weights = {seg.weight};
        seg.part_maxima = {255 * w};
      } else {
        long long total = 0, f = 0, given = 0, given_max = 0;
        int best = a;
        for (int i = a; i < p; ++i) {
          total += sums[i];
          // The strict comparison leaves the earliest part in front when sums are equal, and this
          // decides which part receives the rounding remainder.
          if (sums[i] > sums[best]) best = i;
        }
        const long long d = total < 2 ? 1 : total;
        for (int i = a; i < p; ++i) {
          f += 1LL * w * sums[i] * largest[i];
          seg.part_weights.push_back(static_cast<int>(1LL * w * sums[i] * largest[i] / d));
          seg.part_maxima.push_back(static_cast<int>(1LL * w * sums[i] * 255 / d));
          given += seg.part_weights.back();
          given_max += seg.part_maxima.back();
        }
        // The total is divided once, after summing, while each share above was cut on its own. The
        // shares can therefore add up to a little less than the total, and the best part takes the
        // difference so that they match it exactly. The maxima are topped up to 255 * w in the
        // same way.
        f /= d;
        seg.weight = static_cast<int>(f);
        seg.part_weights[best - a] += static_cast<int>(f - given);
        seg.part_maxima[best - a] += static_cast<int>(255LL * w - given_max);
        for (int i = a; i < p; ++i)
          seg.packed.push_back(packed(0, largest[i], seg.part_weights[i - a]));
      }
      want.push_back(seg);
    }
    // `want` was filled by ascending part and all_of() sorts by first part, so the two lists can
    // be compared index by index.
    std::vector<Seen> got = all_of(*s.heap_ptrs[0]);
    ASSERT_EQ(got.size(), want.size()) << round;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].first, want[i].first) << round;
      EXPECT_EQ(got[i].parts, want[i].parts) << round;
      EXPECT_EQ(got[i].weight, want[i].weight) << round;
      EXPECT_EQ(got[i].maximum, want[i].maximum) << round;
      EXPECT_EQ(got[i].packed, want[i].packed) << round;
      if (want[i].parts > 1) {
        EXPECT_EQ(got[i].part_weights, want[i].part_weights) << round;
        EXPECT_EQ(got[i].part_maxima, want[i].part_maxima) << round;
      }
      EXPECT_EQ(got[i].records, want[i].records) << round;
    }
  }
}

// Verbose lines show candidate texts masked unless query strings are asked for.
TEST(DareFlexIteratorCreator, VerboseLinesMaskCandidateTexts) {
  // Masking keeps the first letter and puts one asterisk for each further one: maier becomes m****
  // and mueller m******. The loop checks both a listed and a frequent candidate, with and without
  // masking.
  for (int shown : {0, 1}) {
    AceTracer::set("FLEXFORM_VERBOSE", 1);
    AceTracer::set("TIME_ANALYSIS_QUERY_STRINGS", shown);
    Rig s(2);
    // Record 6 is in the list of maier, so this candidate is reported as detected for the record
    // being traced.
    s.config.set_verbose_record(6);
    TeraScanGraph* g = s.input(0, 3);
    s.put(g, 0, 1, 0, 200, "maier", {6});
    s.put_cand(g, 1, 2, 0, 200, TeraCand::create_frequent_cand("mueller"));
    DareFlexInputField* in = s.finish();
    auto c = s.creator();
    CaptureDefault rep;
    c.create_field_iterators(in, kAll, nullptr);
    // The tracer settings are shared by the whole process, so they are put back as soon as the
    // output has been captured.
    AceTracer::set("FLEXFORM_VERBOSE", 0);
    AceTracer::set("TIME_ANALYSIS_QUERY_STRINGS", 0);
    const std::string all = rep.all();
    EXPECT_NE(all.find("Detected a candidate (" + std::string(shown ? "maier" : "m****") +
                       ") on field 'F0', weight for this field: 100"),
              std::string::npos)
        << all;
    EXPECT_NE(all.find(shown ? "(mueller)" : "(m******)"), std::string::npos) << all;
    EXPECT_NE(all.find("Its contribution to the match length: (confidence(200) * weight(100)) "
                       "= 20000"),
              std::string::npos);
  }
}

// ---- context filters ----

constexpr uint32_t kRecords = 120;

// The records heap `h` collects: a hit on every record is swept through its filter.
std::set<uint32_t> collected(Rig& s, int h) {
  // Reads a heap's filter by its effect: a hit on each of the records 1 to 120 goes in, and what
  // comes out is what the filter lets through. This adds an iterator to the heap and sweeps it, so
  // a test calls it once per heap and checks num_iterators() or lower_bound() before.
  s.store.push_back({});
  for (uint32_t r = 1; r <= kRecords; ++r) s.store.back().push_back(r);
  auto* info = new DastInfoSingleIterator(s.store.back().data(), static_cast<int>(kRecords), 0);
  DareFlexHeap* heap = s.heap_ptrs[h];
  std::set<uint32_t> out;
  // A non-zero result means that the heap did not take the iterator, as with a disabled one, and
  // then it collects nothing.
  if (heap->add_iterator(It::create_flex_iterator(info, 20000, 25500, 200, 0, 1, 0, 0, &s.arena)))
    return out;
  DareFlexIntervalHeap intervals;
  EXPECT_EQ(heap->collect_intervals(&intervals), 0);
  // get_best() hands out groups until it returns null. The intervals of a group are chained
  // through `next`, and each ends before end_record.
  for (DareFlexInterval* g = intervals.get_best(); g; g = intervals.get_best())
    for (DareFlexInterval* i = g; i; i = i->next)
      for (uint32_t r = i->first_record; r < i->end_record; ++r) out.insert(r);
  return out;
}

std::set<uint32_t> range_set(uint32_t from, uint32_t to) {
  std::set<uint32_t> out;
  for (uint32_t r = from; r < to; ++r) out.insert(r);
  return out;
}

// The labels are copied into strings first, because the chain they belong to is removed before the
// function returns.
std::vector<std::string> labels_recorded() {
  std::vector<std::string> out;
  AceMemPoint* chain = time_analysis_fetch(0);
  for (AceMemPoint* p = chain; p; p = p->link(0)) out.emplace_back(p->label ? p->label : "");
  AceMemPoint::remove(chain);
  return out;
}

struct FilterRig : Rig {
  // n heaps need n + 1 offsets: heap h covers offsets[h] up to offsets[h + 1]. All but the last
  // serve as lower bounds, so {1, 10, 20, 121} gives bounds 1, 10 and 20. The base class is
  // initialized before the members, so the bounds are read from the parameter before it is moved
  // into the member.
  explicit FilterRig(int heaps, std::vector<uint32_t> offsets = {1, kRecords + 1})
      : Rig(1, heaps, std::vector<uint32_t>(offsets.begin(), offsets.end() - 1)),
        offsets(std::move(offsets)),
        base(
            [this] {
              std::vector<DastBaseField*> v;
              for (auto& f : base_fields) v.push_back(&f);
              return v;
            }(),
            1000) {
    graph = input(0, 2);
  }
  // Calls finish() itself, so candidates must be put on the graph beforehand. The creator is gone
  // when this returns, while the filters stay in the heaps for collected() to test.
  int run(const DastInfoList* context) {
    DareFlexInputField* in = finish();
    auto c = creator();
    return c.add_context_filter(in, num_inputs(), offsets.data(), &base, context);
  }
  std::vector<uint32_t> offsets;
  StubBase base;
  TeraScanGraph* graph;
};

TEST(DareFlexContextFilter, NothingToFilterInstallsNothing) {
  Rig s(1, 1, {7});
  StubBase base;
  const uint32_t offsets[] = {7, 100};
  auto c = s.creator();
  EXPECT_EQ(c.add_context_filter(nullptr, 0, offsets, &base, nullptr), 0);
  EXPECT_EQ(s.heap_ptrs[0]->lower_bound(), 7u);
  EXPECT_EQ(s.heap_ptrs[0]->num_iterators(), 0);
  // An unrestricted context is no restriction either.
  DastInfoList everything;
  EXPECT_EQ(c.add_context_filter(nullptr, 0, offsets, &base, &everything), 0);
  EXPECT_EQ(s.heap_ptrs[0]->num_iterators(), 0);
}

TEST(DareFlexContextFilter, HeapsGetTheirPartRanges) {
  // There is neither a context nor a field filter here, yet each heap must still stop where the
  // next one starts. With a lower bound alone, heap 0 would also collect the records of the other
  // two.
  FilterRig s(3, {1, 10, 20, kRecords + 1});
  EXPECT_EQ(s.run(nullptr), 0);
  EXPECT_EQ(collected(s, 0), range_set(1, 10));
  EXPECT_EQ(collected(s, 1), range_set(10, 20));
  EXPECT_EQ(collected(s, 2), range_set(20, kRecords + 1));
}

TEST(DareFlexContextFilter, FieldFarLargerThanTheContextIsIgnored) {
  FilterRig s(1);
  s.config.add_or_filter(0b10);
  // 50 candidates against a context of 4 records exceed ten times the context length, 40, so the
  // filter of this field is dropped. Record 3 is the only one that context and candidates share;
  // had the filter been applied, 60, 61 and 90 would be missing.
  for (uint32_t r = 1; r <= 50; ++r) s.put(s.graph, 0, 1, 1, 200, "c" + std::to_string(r), {r});
  const uint32_t ctx[] = {3, 60, 61, 90};
  DastInfoList context(4, ctx, false);
  time_analysis_reset(0);
  time_analysis_set_restricted(0);
  time_analysis_switch(1, 0);
  // The result is dropped on purpose: this clears away labels recorded earlier, so those read
  // below come from run().
  labels_recorded();
  s.run(&context);
  // Fetched before recording is switched off and reset.
  const std::vector<std::string> labels = labels_recorded();
  time_analysis_switch(0, 0);
  time_analysis_reset(0);
  EXPECT_NE(std::find(labels.begin(), labels.end(),
                      "Filter heap for field 1 has size 50, which is much larger than the "
                      "context length 4, ignoring"),
            labels.end());
  EXPECT_EQ(collected(s, 0), (std::set<uint32_t>{3, 60, 61, 90})) << "the context alone";
}

TEST(DareFlexContextFilter, FrequentCandidatePassesEveryRecordForItsField) {
  FilterRig s(1);
  // Fields 1 and 2 filter one after the other here and not as a union. Field 1 lets every record
  // through because of its frequent candidate, in spite of the list {2} beside it, so only the
  // records of field 2 remain. A union would have let everything through.
  s.config.add_or_filter(0b110);
  s.put_cand(s.graph, 0, 1, 1, 200, TeraCand::create_frequent_cand("f"));
  s.put(s.graph, 0, 1, 1, 200, "a", {2});
  s.put(s.graph, 0, 1, 2, 200, "b", {5, 6, 7});
  s.run(nullptr);
  EXPECT_EQ(collected(s, 0), (std::set<uint32_t>{5, 6, 7}));
}

TEST(DareFlexContextFilter, PartWithoutFilteredRecordsIsDisabled) {
  FilterRig s(2, {1, 50, kRecords + 1});
  s.config.add_or_filter(0b10);
  s.put(s.graph, 0, 1, 1, 200, "a", {3, 9});
  s.run(nullptr);
  // Installing the filter moves the lower bound of heap 0 from 1 up to the first record that
  // passes, 3. Heap 1 covers 50 to 120, where no record passes.
  EXPECT_EQ(s.heap_ptrs[0]->lower_bound(), 3u);
  EXPECT_EQ(s.heap_ptrs[1]->lower_bound(), DareFlexIteratorCreator::kDisabled);
  // A disabled heap takes no iterator.
  auto c = s.creator();
  s.store.push_back({60});
  auto* info = new DastInfoSingleIterator(s.store.back().data(), 1, 0);
  EXPECT_EQ(c.add_iterator(It::create_flex_iterator(info, 100, 255, 1, 0, 1, 0, 0, &s.arena), 0),
            1);
  EXPECT_EQ(s.heap_ptrs[1]->num_iterators(), 1) << "its filter only";
  // The iterator on record 60 added above is in this heap as well, but the filter keeps it out of
  // the result.
  EXPECT_EQ(collected(s, 0), (std::set<uint32_t>{3, 9}));
}

TEST(DareFlexContextFilter, OrFilterOverAFieldWithoutIterator) {
  for (int execute : {0, 1}) {
    AceTracer::set("FLEX_FILTER_EXECUTE_OR", execute);
    Rig s(1);
    auto c = s.creator();
    const uint32_t ids[] = {2, 4};
    DastInfoSingleIterator field0(ids, 2, 0);
    // The table is indexed by field id and the entries not listed are null. Field 1 is in the mask
    // without an iterator and adds nothing to the union.
    DastInfoIterator* table[64] = {&field0};
    // The result is deleted by the unique_ptr while the inputs live on the stack, so it has to be
    // an object of its own even when only one field contributes. An empty mask gives null.
    std::unique_ptr<DastInfoIterator> got(c.create_or_filter(table, 64, 0b11));
    // Reset before the ASSERT, which leaves the test at once when it fails and would otherwise
    // carry the setting into later tests.
    AceTracer::set("FLEX_FILTER_EXECUTE_OR", 0);
    ASSERT_NE(got, nullptr);
    EXPECT_TRUE(got->is_single());
    EXPECT_EQ(records_of(got.get()), std::vector<uint32_t>({2, 4}));
    EXPECT_EQ(c.create_or_filter(table, 64, 0), nullptr);
  }
}

// Merged in advance or not, a union over single ids and a range holds the same records: the
// range stays beside the merged ids.
TEST(DareFlexContextFilter, OrFilterKeepsOtherKindsBesideMergedIds) {
  // The range covers 10 and 11. Record 11 is also in b and must appear only once in the union.
  const uint32_t a[] = {2, 4}, b[] = {3, 11}, range[] = {10, 12};
  for (int execute : {0, 1}) {
    AceTracer::set("FLEX_FILTER_EXECUTE_OR", execute);
    Rig s(1);
    auto c = s.creator();
    DastInfoSingleIterator f0(a, 2, 0), f2(b, 2, 0);
    DastInfoFromToIterator f1(range, 2);
    DastInfoIterator* table[64] = {&f0, &f1, &f2};
    std::unique_ptr<DastInfoIterator> got(c.create_or_filter(table, 64, 0b111));
    AceTracer::set("FLEX_FILTER_EXECUTE_OR", 0);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(records_of(got.get()), std::vector<uint32_t>({2, 3, 4, 10, 11})) << execute;
    // A frequent field makes the union pass everything.
    std::unique_ptr<DastInfoIterator> frequent(DastInfoIterator::create_frequent_iterator());
    table[3] = frequent.get();
    std::unique_ptr<DastInfoIterator> open(c.create_or_filter(table, 64, 0b1111));
    EXPECT_TRUE(DastInfoIterator::is_frequent(open.get()));
  }
}

// A heap collects exactly context ∩ (per filter, the records of its fields' candidates), in
// one heap and cut into three, with the filters executed in advance or not.
TEST(DareFlexContextFilter, CollectedRecordsMatchPlainSets) {
  // The expected records are worked out once per round with plain sets. Each of the eight
  // combinations of heap count and execution settings must then give that same set, since these
  // change how the filter is run and not what it lets through.
  std::mt19937 rng(180);
  const std::set<uint32_t> all = range_set(1, kRecords + 1);
  auto random_set = [&](int n) {
    std::set<uint32_t> out;
    for (int i = 0; i < n; ++i) out.insert(1 + static_cast<uint32_t>(rng() % kRecords));
    return out;
  };
  for (int round = 0; round < 40; ++round) {
    // With groups, a record must be in some field of each group. Without them, each field named in
    // any group is a filter of its own, and a record has to pass all of them.
    const bool by_groups = rng() % 2;
    std::vector<uint64_t> groups;
    for (int g = 0, n = static_cast<int>(rng() % 3); g < n; ++g) groups.push_back(1 + rng() % 7);
    // Per field: its candidates' records (an empty optional: no candidates at all).
    struct Field {
      bool listed = false;
      bool everything = false;
      std::set<uint32_t> records;
      std::vector<std::vector<uint32_t>> cands;
    };
    Field fields[3];
    for (auto& f : fields) {
      const int n = static_cast<int>(rng() % 5);
      for (int k = 0; k < n; ++k) {
        f.listed = true;
        if (rng() % 8 == 0) {
          // An empty id list stands for a frequent candidate and is turned into one when the graph
          // is filled. Real lists hold at least one id, so the two cannot be confused.
          f.everything = true;
          f.cands.push_back({});
          continue;
        }
        std::set<uint32_t> ids = random_set(1 + static_cast<int>(rng() % 20));
        f.records.insert(ids.begin(), ids.end());
        f.cands.emplace_back(ids.begin(), ids.end());
      }
    }
    const int context_kind = static_cast<int>(rng() % 4);  // none, unrestricted, ids, ranges
    std::vector<uint32_t> context_ids;
    std::set<uint32_t> context_set = all;
    if (context_kind == 2) {
      std::set<uint32_t> ids = random_set(static_cast<int>(rng() % 40));
      context_ids.assign(ids.begin(), ids.end());
      context_set = ids;
    } else if (context_kind == 3) {
      context_ids = {5, 30, 44, 45, 70, 100};
      context_set = range_set(5, 30);
      for (uint32_t r : range_set(44, 45)) context_set.insert(r);
      for (uint32_t r : range_set(70, 100)) context_set.insert(r);
    }
    const int64_t context_length = context_kind >= 2 ? static_cast<int64_t>(context_set.size()) : 0;
    auto field_set = [&](int f) -> std::set<uint32_t> {
      const Field& x = fields[f];
      // A field without candidates lets nothing through, which is the opposite of a field with a
      // frequent candidate.
      if (!x.listed) return {};
      if (x.everything) return all;
      if (context_length && static_cast<int64_t>(x.cands.size()) > 10 * context_length) return all;
      return x.records;
    };
    uint64_t union_mask = 0;
    for (uint64_t g : groups) union_mask |= g;
    std::set<uint32_t> want = context_set;
    auto cut = [&](const std::set<uint32_t>& keep) {
      std::set<uint32_t> out;
      for (uint32_t r : want)
        if (keep.count(r)) out.insert(r);
      want = out;
    };
    if (by_groups) {
      // The configuration keeps only minimal groups; a listed subset makes a superset redundant.
      DareFlexConfig plain(1, 65, 2500, -1);
      DareFlexEvalConfig probe(kFields, 1000, &plain);
      for (uint64_t g : groups) probe.add_or_filter(g);
      // Dropping a superset does not change the outcome: with groups 0b001 and 0b011, records in
      // field 0 that are also in field 0 or 1 are simply those of field 0.
      for (uint64_t g : probe.orFilters) {
        std::set<uint32_t> any;
        for (int f = 0; f < 3; ++f)
          if (g >> f & 1) {
            std::set<uint32_t> x = field_set(f);
            any.insert(x.begin(), x.end());
          }
        cut(any);
      }
    } else {
      for (int f = 0; f < 3; ++f)
        if (union_mask >> f & 1) cut(field_set(f));
    }
    for (int heaps : {1, 3}) {
      for (int execute = 0; execute < 4; ++execute) {
        AceTracer::set("FF_OR_FILTERS", by_groups);
        AceTracer::set("FLEX_FILTER_EXECUTE_AND", execute & 1);
        AceTracer::set("FLEX_FILTER_EXECUTE_OR", execute >> 1);
        // A new rig each time, because filters add up in the configuration and collected() uses up
        // the heaps. The three-way cut {1, 40, 41, 121} makes the middle heap exactly one record
        // wide, number 40.
        FilterRig s(heaps, heaps == 1 ? std::vector<uint32_t>{1, kRecords + 1}
                                      : std::vector<uint32_t>{1, 40, 41, kRecords + 1});
        for (uint64_t g : groups) s.config.add_or_filter(g);
        for (int f = 0; f < 3; ++f)
          for (const auto& ids : fields[f].cands) {
            if (ids.empty())
              s.put_cand(s.graph, 0, 1, f, 200, TeraCand::create_frequent_cand("f"));
            else
              s.put(s.graph, 0, 1, f, 200, "c" + std::to_string(s.store.size()), ids);
          }
        // Left as it is, the list is the unrestricted context of kind 1; kind 0 passes null
        // further down. The last constructor argument tells single ids (false) from pairs of range
        // borders (true).
        DastInfoList context;
        if (context_kind == 2)
          context = DastInfoList(static_cast<int>(context_ids.size()), context_ids.data(), false);
        else if (context_kind == 3)
          context = DastInfoList(static_cast<int>(context_ids.size()), context_ids.data(), true);
        CaptureDefault quiet;
        s.run(context_kind ? &context : nullptr);
        std::set<uint32_t> got;
        for (int h = 0; h < heaps; ++h) {
          const std::set<uint32_t> part = collected(s, h);
          for (uint32_t r : part) {
            // Each heap may return records from its own part only. Together with the comparison of
            // the merged set this shows that no record is lost, added or collected by two heaps.
            EXPECT_TRUE(r >= s.offsets[h] && r < s.offsets[h + 1]) << round << " " << r;
            got.insert(r);
          }
        }
        EXPECT_EQ(got, want) << "round " << round << " heaps " << heaps << " execute " << execute;
      }
    }
  }
  AceTracer::set("FF_OR_FILTERS", 0);
  AceTracer::set("FLEX_FILTER_EXECUTE_AND", 0);
  AceTracer::set("FLEX_FILTER_EXECUTE_OR", 0);
}

}  // namespace
