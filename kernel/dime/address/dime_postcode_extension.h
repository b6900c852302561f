#pragma once
// The POSTCODE method's instant-update extension: codes of records added to a loaded base go,
// with the same leading-zero aliases a build makes (00123 gives 0123 and 123), into an instant
// automaton in the base's file-mapped shared memory, so every process that maps the file finds
// them. Linking this file in sets the factory that `DimePostCodeMethod::instant_extend` uses.
//
// Instant auto ids 1, 2, 3, ... name the instant automaton's entries; one text may carry one id
// per kind. The kind of an id is the number of leading zeros its text lacks: 0 for a code, k for
// the alias of a code with k more zeros in front. Shared items, in chain order: the instant
// automaton's, auto id -> base ids, base id -> auto ids, the kind array ("ARRAR" of "ARRAT",
// fill 255) and the "AIDCN" counter of the last auto id handed out.
//
// Writers append under the memory's writer lock, held by the caller: finding the id of a text
// and handing out a new one are then one step for all processes. A new id's kind is stored
// before its entry, so every entry a reader can meet has its kind. Readers see the automaton
// and both relations within the active snapshot; without one the extension adds nothing.

#include <cstdint>

#include "kernel/ace/ace_file_map_array.h"
#include "kernel/ace/ace_file_map_mem.h"
#include "kernel/ace/ace_inst_info.h"
#include "kernel/dime/address/dime_postcode_method.h"
#include "kernel/tera/index/tera_auto_instant.h"

class TeraResult;
class TeraScanGraph;

// The "AIDCN" item: the last instant auto id handed out, 0 when none.
struct AutoIdCountShare : FileMapItem {
  static constexpr const char* kTag = "AIDCN";
  uint32_t lastAutoId;
};
static_assert(sizeof(AutoIdCountShare) == file_map_item_size("AIDCN"));

// Nothing throws but allocation; failures come back by value.
class DimePostCodeInstantExt : public DimePostCodeExt {
 public:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;
  static constexpr uint8_t kPostcode = 0;
  // The kind array's fill: an id whose kind was never stored reads as a code.
  static constexpr uint8_t kUnset = 255;
  // Kinds above this are not stored; a text with more leading zeros is refused.
  static constexpr uint8_t kMaxKind = 254;
  static constexpr const char* kAmbiguous = "ambiguous auto ids in postcode extension";

  // Touches no shared memory.
  explicit DimePostCodeInstantExt(const Setup& setup);
  ~DimePostCodeInstantExt() override;
  DimePostCodeInstantExt(const DimePostCodeInstantExt&) = delete;
  DimePostCodeInstantExt& operator=(const DimePostCodeInstantExt&) = delete;

  // 0, or -1 with an error line naming the member (a failed load leaves appends refused).
  [[nodiscard]] int create() override;
  [[nodiscard]] int load() override;
  // Base ids below `first` disappear from the candidates.
  int set_from_limit(unsigned int first) override;

  // The normalised code and each of its leading-zero aliases for base id `record`; 0, or -1
  // (null text, no writer lock, a failed insert).
  [[nodiscard]] int append_item(uint32_t record, const char* text) override;
  // One automaton text of `kind` for `record`: the id that holds the text with that kind gains
  // the record, else a new id is made. -1 for a null text, without the writer lock, for a text
  // that two ids of the kind hold (the warning kAmbiguous), or a failed append.
  [[nodiscard]] int insert_postcode(uint32_t record, const char* text, uint8_t kind);

  [[nodiscard]] int recall(TeraResult* result, const Recall& how) override;
  [[nodiscard]] int scan(TeraScanGraph* graph, int model, int options, int max_edit) override;
  // A new result over `result`'s query and limits whose candidates carry the base ids of the
  // auto ids of `result`'s candidates; an alias reads as its code, '|', the alias (01234|1234).
  // Null for null. Alias candidates go in `alias_penalty` lower, as a built automaton's
  // aliases do in the same recall.
  [[nodiscard]] TeraResult* resolve_auto_to_base(TeraResult* result, int alias_penalty = 0);
  // Every edge result resolved in place; the graph gets its resolved state. 0, or -1.
  [[nodiscard]] int resolve_auto_to_base(TeraScanGraph* graph);
  // Moves the candidates of `inst`, best group first, into `result` and hands over its arena;
  // -1 for a null result, 0 otherwise (also for a null `inst`).
  [[nodiscard]] static int merge(TeraResult* result, TeraResult* inst);

  [[nodiscard]] const char* get_item_string(uint32_t item, AceAttach* arena) override;
  const char* show(uint32_t record, AceAttach* arena) override;
  int64_t sort_key(uint32_t record) override;
  // The auto ids handed out (bounded by the kinds stored).
  int get_num_items() override;
  uint32_t first_base_id() const override { return firstBaseId; }

  // The kind of an auto id as readers take it: kUnset for none stored.
  uint8_t kind_of(uint32_t auto_id);
  // The visible base ids of an auto id, and the auto ids of a base id, oldest first.
  int bases_of(uint32_t auto_id, uint32_t** ids, AceAttach* arena);
  int autos_of(uint32_t record, uint32_t** ids, AceAttach* arena);
  uint32_t last_auto_id() const;
  TeraAutoInstant& instant_auto() { return instAuto; }
  AceFileMapArray<unsigned char>& kinds() { return aliasIndicator; }

  // The instant automaton's words, then those of auto -> base and base -> auto.
  uint32_t snapshot_len() const override;
  int create_snapshot(SnapshotIter* iter) const override;
  int activate_snapshot(SnapshotIter* iter) override;
  [[nodiscard]] int release_snapshot() override;
  int clean_snapshot(SnapshotIter* iter) override;

 private:
  // The next auto id by compare-and-swap; kNone when they ran out.
  [[nodiscard]] uint32_t next_auto_id();
  [[nodiscard]] int link(uint32_t auto_id, uint32_t record);
  // The candidate text of one auto id in `arena`.
  const char* cand_text(const TeraCand& cand, uint32_t auto_id, AceAttach* arena);

  AceFileMapMem* mapMem;
  TeraAutoInstant instAuto;
  AceInstMultiInfo autoToBase;
  AceInstMultiInfo baseToAuto;
  AceFileMapArray<unsigned char> aliasIndicator;
  AutoIdCountShare* sharedAutoId = nullptr;
  const TeraMap* map;
  uint32_t entryCount;
  uint32_t firstBaseId;
  bool active_ = false;
};

int DimePostCodeExtension_init();
