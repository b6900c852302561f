#pragma once
// Record sets and iterators against a plain model: random sets in the four forms of
// `DastInfoList`, their records as a `std::set` (no value standing for every record), and
// walks of record iterators that check the event protocol on the way.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kernel/ace/ace_alloc.h"
#include "kernel/ace/ace_attach.h"
#include "kernel/dast/records/dast_info_iterator.h"
#include "kernel/dast/records/dast_info_list.h"

namespace dast_sets {

using Model = std::set<uint32_t>;
// A set's records; nullopt for every record.
using Universe = std::optional<Model>;

inline constexpr uint32_t kEnd = DastInfoIterator::kEnd;

// The records of a set, read straight from its arrays.
inline Universe records_of(const DastInfoList& s) {
  if (s.type == DastInfoList::kUnrestricted) return std::nullopt;
  Model m;
  for (int i = 0; i < s.count; ++i) {
    if (s.type == DastInfoList::kSingle) {
      m.insert(s.ids[i]);
    } else if (s.type == DastInfoList::kFromTo) {
      if (i % 2) continue;
      for (uint32_t id = s.ids[i]; id < s.ids[i + 1]; ++id) m.insert(id);
    } else {
      for (uint32_t id = s.table[s.ids[i]]; id < s.table[s.ids[i] + 1]; ++id) m.insert(id);
    }
  }
  return m;
}

// The form's invariants: single ids strictly ascending; ranges non-empty, ascending and
// disjoint (they may touch); references ascending.
inline bool well_formed(const DastInfoList& s) {
  if (s.type == DastInfoList::kUnrestricted) return s.count == -1 && !s.ids;
  if (s.count < 0 || (s.count > 0 && !s.ids)) return false;
  if (s.type == DastInfoList::kFromTo) {
    if (s.count % 2) return false;
    for (int i = 0; i < s.count; i += 2)
      if (s.ids[i] >= s.ids[i + 1] || (i > 0 && s.ids[i] < s.ids[i - 1])) return false;
    return true;
  }
  for (int i = 1; i < s.count; ++i)
    if (s.ids[i] <= s.ids[i - 1]) return false;
  return s.type == DastInfoList::kSingle || (s.type == DastInfoList::kReference && s.table);
}

inline std::string show(const Model& m) {
  std::string out = "{";
  for (uint32_t id : m) out += (out.size() > 1 ? "," : "") + std::to_string(id);
  return out + "}";
}

inline std::string show(const DastInfoList& s) {
  std::string out = "type " + std::to_string(s.type) + " [";
  for (int i = 0; i < s.count; ++i) out += (i ? "," : "") + std::to_string(s.ids[i]);
  return out + "]";
}

// True when `p` is the payload of one of the arena's blocks.
inline bool owns(const AceAttach& arena, const void* p) {
  for (AceBlock* b = arena.chain; b; b = b->link)
    if (b->payload() == p) return true;
  return false;
}

// The intervals an iterator walks from where it stands, checking that starts and ends
// alternate, promote() answers 1 on a start and -1 on an end, and intervals ascend.
inline std::vector<std::pair<uint32_t, uint32_t>> intervals(DastInfoIterator* it) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  uint32_t last_end = 0;
  for (int steps = 0; it->get_record() != kEnd; ++steps) {
    if (steps > 1000000) {
      ADD_FAILURE() << "iterator does not end";
      break;
    }
    uint32_t from = it->get_record();
    EXPECT_GE(from, last_end) << "start below the previous end";
    EXPECT_EQ(it->promote(), 1) << "start at " << from;
    uint32_t to = it->get_record();
    EXPECT_GE(to, from);
    out.emplace_back(from, to);
    last_end = to;
    if (to == kEnd) break;
    EXPECT_EQ(it->promote(), -1) << "end at " << to;
  }
  EXPECT_EQ(it->promote(), -1) << "exhausted";
  return out;
}

inline Model walk(DastInfoIterator* it) {
  Model m;
  for (auto [from, to] : intervals(it))
    for (uint32_t id = from; id < to; ++id) m.insert(id);
  return m;
}

// Random sets over the records 1 .. records - 1 (0 appears in single ids too) and a
// boundary table of groups over them.
class SetMaker {
 public:
  SetMaker(uint32_t seed, uint32_t records) : rng_(seed), records_(records) {
    table_.push_back(0);
    for (uint32_t at = 1; at < records_; at += 1 + rng_() % 6) table_.push_back(at);
    table_.push_back(records_);
  }

  std::mt19937& rng() { return rng_; }
  uint32_t records() const { return records_; }
  const std::vector<uint32_t>& table() const { return table_; }

  // A set of `type` (kUnrestricted .. kReference) with arrays kept by the maker.
  DastInfoList make(int type) {
    auto& w = *store_.emplace_back(std::make_unique<std::vector<uint32_t>>());
    int density = 1 + rng_() % 8;
    switch (type) {
      case DastInfoList::kSingle:
        for (uint32_t id = rng_() % 3 == 0 ? 0 : 1; id < records_; ++id)
          if (rng_() % 10 < static_cast<uint32_t>(density)) w.push_back(id);
        return DastInfoList(static_cast<int>(w.size()), w.data(), false);
      case DastInfoList::kFromTo:
        for (uint32_t at = 1 + rng_() % 4; at < records_;) {
          uint32_t to = std::min(records_, at + 1 + static_cast<uint32_t>(rng_() % 12));
          w.push_back(at);
          w.push_back(to);
          at = to + rng_() % 3 * (rng_() % 9);  // sometimes touching
          if (rng_() % 10 >= static_cast<uint32_t>(density)) at += rng_() % 20;
        }
        return DastInfoList(static_cast<int>(w.size()), w.data(), true);
      case DastInfoList::kReference:
        for (uint32_t v = 1; v + 1 < table_.size(); ++v)
          if (rng_() % 10 < static_cast<uint32_t>(density)) w.push_back(v);
        return DastInfoList(static_cast<int>(w.size()), w.data(), table_.data());
      default:
        return DastInfoList();
    }
  }
  // Any form, sometimes empty.
  DastInfoList make_any() {
    if (rng_() % 12 == 0) return DastInfoList(0, nullptr, rng_() % 2 == 0);
    return make(static_cast<int>(rng_() % 4));
  }
  DastInfoList make_restricted() { return make(1 + static_cast<int>(rng_() % 3)); }

 private:
  std::mt19937 rng_;
  uint32_t records_;
  std::vector<uint32_t> table_;
  std::vector<std::unique_ptr<std::vector<uint32_t>>> store_;
};

}  // namespace dast_sets
