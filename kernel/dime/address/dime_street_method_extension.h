#pragma once
// The STREET method's instant-update extension: streets added to a loaded base keep, in the
// base's file-mapped shared memory, their strings, their new stems (ids continuing the built
// stems, in an instant automaton with the abbreviation and skip aliases a build gives them) and
// per entry its stem and affix. Affixes are not extended: an added street uses the affixes of
// the built affix automaton, an unknown one reads as -1.
//
// Shared items, in chain order: the instant stem automaton's, the street strings, the new
// stems, entry -> affix ("ARRAR"/"ARRAI", fill -1), stem -> entries, entry -> stem (as the
// affixes), and entry -> position of its string ("ARRAR"/"ARRAL"), so that entries may arrive
// in any order above the first instant one: each string is found at its own entry, and an
// entry never given reads as an empty street with stem and affix -1.
//
// Snapshot words: the automaton's, one of the street strings, one of the stems, two of
// stem -> entries. The per-entry arrays need none: an entry reaches readers only through the
// limited structures. Every append needs the memory's writer lock, held by the caller.

#include <cstdint>
#include <memory>
#include <string>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_file_map_array.h"
#include "kernel/ace/ace_file_map_mem.h"
#include "kernel/ace/ace_idmap.h"
#include "kernel/ace/ace_inst_index.h"
#include "kernel/ace/ace_inst_info.h"
#include "kernel/ace/ace_snapshot.h"
#include "kernel/tera/index/tera_auto_instant.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/scan/tera_scan_split.h"

class TeraMap;

// One street handed to `DimeStreetMethodExt::append_item`.
struct StreetItem {
  const char* string = nullptr;
  const char* stem = nullptr;   // null for none
  const char* affix = nullptr;  // null for none
  int32_t stem_id = -1;         // -1 while not known
  int32_t affix_id = -1;        // -1 for none
};

// Nothing throws but allocation; failures come back by value.
class DimeStreetMethodExt : public AceSnapshotInterface {
 public:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;
  static constexpr uint32_t kBlock = 1024;

  // Entries from `first_entry` on, stems from `static_stems` on. Touches no shared memory.
  DimeStreetMethodExt(AceFileMapMem* mem, uint32_t first_entry, uint32_t static_stems,
                      const TeraMap* map);
  ~DimeStreetMethodExt() override;
  DimeStreetMethodExt(const DimeStreetMethodExt&) = delete;
  DimeStreetMethodExt& operator=(const DimeStreetMethodExt&) = delete;

  // 0, or -1 with an error line naming the failing member.
  [[nodiscard]] int create();
  [[nodiscard]] int load();
  int set_from_limit(unsigned int limit);

  // Stores the street at `entry`, its stem (appended when its id is -1) and affix. 0; -1
  // without the writer lock, for an entry below the first instant one or given before, or
  // when the memory refuses it.
  [[nodiscard]] int append_item(StreetItem* item, uint32_t entry);
  // A new stem in the strings and the automaton; its id, or -1.
  [[nodiscard]] int append_stem(const char* stem);
  // `alias` as an alias of `stem` in both directions (appended as a stem when new); nothing
  // for equal stems. 0, or -1.
  [[nodiscard]] int add_stem_alias(const char* stem, const char* alias, int penalty);

  // The added stems near the split query, as edges of `graph` carrying stem ids. 0 (also
  // without an active snapshot, when nothing is visible), -1 with an error line.
  [[nodiscard]] int scan_stems(TeraScanGraph* graph, const TeraSplitter::Result* split,
                               int max_edits, bool detect, bool complete);
  // The graph's stem ids to entries, through the built relation and the added one. 0 or -1.
  [[nodiscard]] int resolve_stem_graph(TeraScanGraph* graph, const AceIdMap* built);

  [[nodiscard]] const char* get_stem_string(int stem_id, AceAttach* arena);
  // "" for an entry skipped below the last one given, null for one not given or not visible.
  [[nodiscard]] const char* get_street_string(uint32_t entry, AceAttach* arena);
  char* get_street_string_copy(uint32_t entry, AceAttach* arena);
  // -1 when absent.
  [[nodiscard]] int get_stem_id(uint32_t entry);
  int get_affix_id(uint32_t entry);
  // The first id of the stem in the automaton, also when not visible yet; -1 when absent.
  [[nodiscard]] int get_stem_id(const char* stem);
  // The visible entries of a stem id.
  int entries_of(uint32_t stem_id, uint32_t** ids, AceAttach* arena);
  // The (stem id, penalty) pairs of a stem's aliases in the automaton.
  TeraAliasList get_stem_aliases(uint32_t stem_id, AceAttach* arena);

  bool holds_writer_lock() const { return mapMem && mapMem->holds_writer_lock(); }
  uint32_t first_entry() const { return firstEntry; }
  uint32_t static_stems() const { return stemStrings.id_offset(); }
  // Stems added, as published.
  uint32_t num_stems() { return stemStrings.strings().count(); }

  uint32_t snapshot_len() const override;
  int create_snapshot(SnapshotIter* iter) const override;
  int activate_snapshot(SnapshotIter* iter) override;
  [[nodiscard]] int release_snapshot() override;
  int clean_snapshot(SnapshotIter* iter) override;

 private:
  // Raises nothing: a slot's value, -1 for none.
  [[nodiscard]] static int slot_value(AceFileMapArray<int>& array, uint32_t slot);

  AceFileMapMem* mapMem;
  TeraAutoInstant stemAuto;
  AceInstantIndex stringStore;
  AceInstantIndex stemStrings;
  AceFileMapArray<int> affixByBaseId;
  AceInstMultiInfo baseIdByStem;
  AceFileMapArray<int> stemByBaseId;
  AceFileMapArray<uint32_t> stringByBaseId;
  uint32_t firstEntry;
  bool active_ = false;
};
