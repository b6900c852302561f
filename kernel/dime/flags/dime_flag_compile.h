#pragma once
// Compilation of the flag model into the numbering the flag-set method keeps: every flag value
// gets a global flag id from 1 (0 means no flag), domain by domain in compilation order, label
// by label, value by value; a numeric label takes highest bit + 1 ids for "B00" upwards, whether
// or not a record holds each. A domain's ids form one range from its offset; value id = flag id
// - domain offset. Labels get a global label index in the same order.
//
//   OffsetHelper helper;                      // next_offset 1
//   helper.init(total_labels, &names, &tree, &arena);
//   for (d : domains) d->compile(&helper);    // ids, names, label tables
//   for (d : domains) { d->combinations_to_bits(); TeraCount c(...); d->fill_matrix(&c); ... }
//
// Flag names: label display name, '=', value display name, or the value's name alone for a
// label without prefix (implicit labels). The same name may belong to flags of several domains;
// the name tree holds the id given last and `same_name` links every id to the earlier id of the
// same name, so `get_flag_ids` gives all of them.

#include <cstdint>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_bigtree.h"

class TeraIndex;

class OffsetHelper {
 public:
  OffsetHelper() = default;
  OffsetHelper(const OffsetHelper&) = delete;
  OffsetHelper& operator=(const OffsetHelper&) = delete;

  // Sizes the label tables for `num_labels` labels (plus the end entry) in `arena` and takes
  // the flag-name table and the name tree the caller keeps.
  void init(int num_labels, TeraIndex* names, AceBigTree<long long>* tree, AceAttach* arena);

  // The flag name of a value: prefix '=' text, or a copy of text without prefix.
  char* build_str(const char* text);
  // Enters the flag `text` of the current label at the next offset; the offset given.
  int32_t enter_flag(const char* text);
  // Every flag id named `name`, the latest first; their count.
  int get_flag_ids(const char* name, std::vector<int32_t>* ids);

  int32_t next_offset = 1;
  int32_t next_label = 0;
  char** label_names = nullptr;      // per label index; null for an implicit label
  int32_t* label_offsets = nullptr;  // per label index its first flag id; then the end
  TeraIndex* flag_names = nullptr;   // flag id -> value display name
  const char* prefix = nullptr;
  AceBigTree<long long>* name_tree = nullptr;  // flag name -> flag id given last
  int32_t domain_base = 0;
  AceAttach* arena = nullptr;
  // Per flag id the earlier flag id of the same name, 0 at the end of the run.
  std::vector<int32_t> same_name;
};
