#pragma once
// What an EDIT or NUMBER method keeps in the instant-update file map of a loaded base: an
// instant edit index of the strings of records added since the build, the hit list from entry
// numbers to record ids, and, for fields that keep their strings, the reverse list from record
// id to entry number. Linking this file in sets the factory `instant_extend` uses.
//
// The instant index numbers its strings from the main index's entry count on (`first_entry`)
// and gives a string it holds already its old number, so a repeated new string adds a hit to
// its entry. Records whose string is a main entry only gain a hit on that entry.
//
// Shared items, in chain order: the instant index's, the hit list's two roots ("ARRAM",
// "ARRAL"), then the reverse list's root ("ARRAR" of "ARRAL", fill -1, count = largest record
// id + 1). Writers run inside the base's writer-lock hold (one lock around each diff); they take
// no lock of their own.

#include <cstdint>
#include <memory>

#include "kernel/ace/ace_file_map_array.h"
#include "kernel/ace/ace_file_map_mem.h"
#include "kernel/ace/ace_inst_info.h"
#include "kernel/dime/text/dime_edit_extension.h"
#include "kernel/tera/index/tera_edit_inst.h"

// Nothing throws but allocation; failures come back by value.
class DimeEditMethodExt : public DimeEditExtension {
 public:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;
  static constexpr uint32_t kBlock = 1024;

  // Touches no shared memory.
  explicit DimeEditMethodExt(const Setup& setup);
  ~DimeEditMethodExt() override;
  DimeEditMethodExt(const DimeEditMethodExt&) = delete;
  DimeEditMethodExt& operator=(const DimeEditMethodExt&) = delete;

  // 0, or -1 after an error line naming the part that failed.
  [[nodiscard]] int create() override;
  [[nodiscard]] int load() override;
  // Record ids below `first` disappear from the hit list.
  int set_from_limit(unsigned int first) override;

  int recall(TeraResult* result, TeraEval::Mode mode, TeraEval::Model model, int options,
             int orig_weight, AceReporter* rep) override;
  int scan(TeraScanGraph* graph, TeraEval::Model model, int options, TeraSplitter::Result* split,
           int orig_weight, AceReporter* rep) override;
  AceInstMultiInfo* hits() override { return &infoHandle; }
  uint32_t first_entry() const override { return firstEntry; }
  uint32_t first_record() const override { return firstRecord; }
  // -1 without a reverse list or for an unknown record.
  [[nodiscard]] int64_t entry_of_record(uint32_t record) override;
  const char* get_entry(uint32_t entry, AceAttach* arena) override;
  // Writers, under the writer lock.
  [[nodiscard]] int add_hit(uint32_t record, uint32_t entry) override;
  [[nodiscard]] int add_entry(uint32_t record, const char* text, AceReporter* rep) override;

  TeraInstEdit& instant() { return instEdit; }
  bool has_reverse_list() const { return revList != nullptr; }

  // The instant index's words, then the hit list's.
  uint32_t snapshot_len() const override;
  int create_snapshot(SnapshotIter* iter) const override;
  [[nodiscard]] int activate_snapshot(SnapshotIter* iter) override;
  // 0, or -1 after an error line naming the part that failed (both parts are released).
  [[nodiscard]] int release_snapshot() override;
  [[nodiscard]] int clean_snapshot(SnapshotIter* iter) override;

 private:
  AceFileMapMem* mapMem;
  TeraInstEdit instEdit;
  AceInstMultiInfo infoHandle;
  std::unique_ptr<AceFileMapArray<uint32_t>> revList;
  uint32_t firstEntry;
  uint32_t firstRecord;
};

// Keeps the factory registration of this file part of a static link; 1.
int DimeEditMethodExtension_init();
