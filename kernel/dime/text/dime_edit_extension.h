#pragma once
// What the EDIT and NUMBER methods ask of their instant-update extension: an index of the
// strings of records added since the build, in a file map shared by the processes that serve
// one base. The methods hold it through this interface; the extension's own file registers the
// factory that `instant_extend` uses, so a method without one refuses instant update.
//
// Entry numbers continue those of the main index: an extension entry number is at or above
// `first_entry()`; a smaller number names a main-index entry that a new record also holds.

#include <cstdint>

#include "kernel/ace/ace_snapshot.h"
#include "kernel/tera/scan/tera_scan_split.h"
#include "kernel/tera/score/tera_eval.h"

class AceAttach;
class AceFileMapMem;
class AceInstMultiInfo;
class AceReporter;
class TeraEdit;
class TeraMap;
class TeraResult;
class TeraScanGraph;
class TeraTransform;

// Nothing throws but allocation; failures come back by value.
class DimeEditExtension : public AceSnapshotInterface {
 public:
  // What the method hands a new extension.
  struct Setup {
    AceFileMapMem* mem;              // the shared file map
    uint32_t first_entry;            // the main index's number of entries
    uint32_t first_record;           // the first record id of the increment
    bool keep_strings;               // the field's IN_FIELD bit
    const TeraMap* map;              // the main index's map
    const TeraTransform* phonetics;  // the main index's phonetic transform, or null
  };
  using Factory = DimeEditExtension* (*)(const Setup& setup);

  // The factory `instant_extend` uses; null (the start) when no extension is linked in.
  static void set_factory(Factory factory);
  static Factory factory();

  // Creates the shared structures (first process) or attaches them (the others).
  virtual int create() = 0;
  [[nodiscard]] virtual int load() = 0;
  virtual int set_from_limit(unsigned int first) = 0;

  // The same recall and scan as the main index's, over the added entries, unresolved.
  virtual int recall(TeraResult* result, TeraEval::Mode mode, TeraEval::Model model, int options,
                     int orig_weight, AceReporter* rep) = 0;
  virtual int scan(TeraScanGraph* graph, TeraEval::Model model, int options,
                   TeraSplitter::Result* split, int orig_weight, AceReporter* rep) = 0;
  // The hit list that resolves the merged results with the main index's id map.
  virtual AceInstMultiInfo* hits() = 0;
  virtual uint32_t first_entry() const = 0;
  virtual uint32_t first_record() const = 0;
  // The entry number of an added record, -1 when it has none.
  [[nodiscard]] virtual int64_t entry_of_record(uint32_t record) = 0;
  // The string of an extension entry in `arena`, null for none.
  [[nodiscard]] virtual const char* get_entry(uint32_t entry, AceAttach* arena) = 0;
  // A new record whose string is entry `entry` (of either index); 0 or -1.
  [[nodiscard]] virtual int add_hit(uint32_t record, uint32_t entry) = 0;
  // A new record with a string no index holds yet; 0 or -1.
  [[nodiscard]] virtual int add_entry(uint32_t record, const char* text, AceReporter* rep) = 0;
};

// The instant branches shared by the methods over an edit index (EDIT, NUMBER).
// The text of record `id`: an added record's entry through the extension when enabled.
[[nodiscard]] const char* dime_edit_show(const TeraEdit& index, DimeEditExtension* extension,
                                         bool enabled, uint32_t id, AceAttach* arena);
// A new extension of `index` over `mem` from `first_record` replaces `*extension`. 0, or -1.
[[nodiscard]] int dime_edit_extend(const TeraEdit& index, AceFileMapMem* mem,
                                   unsigned int first_record, unsigned int type,
                                   DimeEditExtension** extension);
// Record `id` of `text` (as built): a hit on the index's entry that holds it, else a new entry.
// `id`, or -1.
[[nodiscard]] int dime_edit_add_item(const TeraEdit& index, DimeEditExtension* extension,
                                     unsigned int id, const char* text, int orig_weight,
                                     AceReporter* rep);
