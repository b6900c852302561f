#pragma once
// Settings of a free-form evaluation, which scores how the parts of one free-text query cover
// the fields of a record (a street name and a house number typed into one input, say).
// `TeraFlexConfig` holds the fields with their weights and roles, the scoring model, the
// minimum quality and two switches; `TeraFlexEvalConfig` binds one configuration to one scan
// graph for one evaluation and derives the query parts and their default weights.
//
//   TeraFlexConfig config;
//   config.set_num_fields(2);
//   config.set_field_weight(0, 10);           // street
//   config.set_field_mandatory(0, true);
//   config.set_field_weight(1, 5);            // house number
//   config.set_field_secondary(1, true);
//
// Fields and query parts are bit positions of 64-bit masks, so there are at most 64 of each.

#include <cstdint>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/tera/score/tera_eval.h"

class TeraScanGraph;

// Nothing throws but allocation; bad fields and names fail by value.
class TeraFlexConfig {
 public:
  static constexpr int kMaxFields = 64;
  // Bit of `flags`: every hit counts on its own, no duplicate ids are computed.
  static constexpr uint8_t kNoDuplicates = 0x1;

  struct Field {
    int weight = -1;
    // A record that misses the field is penalised by its full weight on the entry side.
    bool mandatory = false;
    // Different hits of the field may count side by side (duplicates by hit text).
    bool additive = false;
    // The penalty of a missing mandatory field counts on the query side too.
    bool query_mandatory = false;
    // The field's hits only give potentials; only its range hits become iterators.
    bool secondary = false;
  };

  // The weight, -1 outside 0..fields-1 (and while unset).
  [[nodiscard]] int get_field_weight(int field) const;
  // The flags; false outside the range.
  bool get_field_mandatory(int field) const;
  bool get_field_additive(int field) const;
  bool get_query_mandatory(int field) const;
  bool get_field_secondary(int field) const;
  // Bit i set for every additive field i.
  uint64_t get_additive_fields() const;
  bool no_duplicates() const { return (flags & kNoDuplicates) != 0; }

  // The model of the name, stored unless the name is unknown (-1, the model stays).
  [[nodiscard]] int set_eval_model(const char* name);
  // Once only: n field records with weight -1 and no flags; 0, or -1 when the fields are set
  // already or n lies outside 0..64.
  [[nodiscard]] int set_num_fields(int n);
  // 0, or -1 for a field outside 0..fields-1.
  [[nodiscard]] int set_field_weight(int field, int weight);
  [[nodiscard]] int set_field_mandatory(int field, bool on);
  [[nodiscard]] int set_field_additive(int field, bool on);
  [[nodiscard]] int set_query_mandatory(int field, bool on);
  [[nodiscard]] int set_field_secondary(int field, bool on);

  uint8_t flags = 0;
  // Credit a record whose match reaches the last query part with the completion quality of
  // the cached fields it does not hit.
  uint8_t completion = 0;
  int min_quality = 0;
  int num_fields = 0;
  // Weight of one non-blank character of a query part that no field covers.
  int char_weight = 5;
  int eval_model = TeraEval::MEAN;

 private:
  [[nodiscard]] int set_flag(int i, bool Field::*flag, bool on);
  Field* field(int i) { return i >= 0 && i < num_fields ? &fields_[i] : nullptr; }
  const Field* field(int i) const { return i >= 0 && i < num_fields ? &fields_[i] : nullptr; }

  std::vector<Field> fields_;
  bool fields_set_ = false;
};

// Nothing throws but allocation.
class TeraFlexEvalConfig {
 public:
  static constexpr int kMaxParts = 64;

  // Binds; the parts are the graph's nodes after `offset` minus one, 0..64.
  void init(const TeraFlexConfig* config, const TeraScanGraph* graph, int offset);
  // The raw query text between nodes offset+from and offset+to, blanks trimmed at both ends,
  // in the arena; null when the graph has no such text.
  [[nodiscard]] const char* get_query_string(int from, int to, AceAttach* arena) const;
  // Non-blank characters of part `part` (counted from the offset) times the per-character
  // weight; -1 when the part's first node is not in the graph.
  [[nodiscard]] int get_def_weight(int part) const;
  bool field_has_cache(int field) const {
    return field >= 0 && field < 64 && ((cached_fields >> field) & 1);
  }

  const TeraFlexConfig* config = nullptr;
  const TeraScanGraph* graph = nullptr;
  int num_parts = 0;
  int offset = 0;
  // Bit i set when field i has a hit cache.
  uint64_t cached_fields = 0;
};
