#pragma once
// The automaton text method AUTO: a field's strings go into a packed automaton word index
// (`TeraAuto`) with optional backward and phonetic automata, aliases and hit lists. It serves
// exact lookup, prefix completion, recall within a bounded number of edits and scans of a query
// into a scan graph, and it is the one text method whose entries give the record layer sort
// keys. Registered as "AUTO" (magic "MAUTO") in the method and the detector lists.
//
//   std::unique_ptr<DastBaseMethod> m(MagicConstructor<DastBaseMethod>::create("auto"));
//   m->configure_build_options("-allow_wild", map);
//   m->make(&reader, DastDetectorInterface::kKeepStrings, rep, "NAME");
//   TeraScanGraphHandle graph = m->lookup("Mayr", DastOptions::APPROX, rep);
//
// With instant update on, each lookup also runs on the extension's instant automaton; the
// merged result is resolved through the main hit lists and the extension's.
//
// Saved block (after the magic the record layer writes): reserved (int32), the "AUTOC" index,
// build flags (int32), the alias file name, the "AUROP" recall options. The phonetics name is
// not saved: the phonetic automata are part of the index.
//
// Threads: keeps the promise of the method interface (dast_method.h) while its phonetic transform
// is parallelizable; with a scripted one it answers 0.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "kernel/dast/frame/dast_method.h"
#include "kernel/dime/frame/dime_method_base.h"
#include "kernel/dime/text/dime_auto_method_extension.h"
#include "kernel/dime/text/dime_auto_recall_options.h"
#include "kernel/tera/index/tera_auto.h"

class TeraTransform;

// Throws: save passes on what writing throws; the rest fails by value.
class DimeAutoMethod : public DimeInstantMethodBase<DimeAutoMethod, DimeAutoMethodExt> {
 public:
  static constexpr const char* kName = "AUTO";
  static constexpr const char* kMagic = "MAUTO";
  static constexpr const char* kNoExtension = "Auto method has no instant extension.\n";
  // Build flag bits.
  static constexpr int32_t kFast = 0x4;
  static constexpr int32_t kAllowWild = 0x10;
  static constexpr int32_t kPathCompress = 0x20;
  // The automaton's lookups treat glob characters of entries as wildcards.
  static constexpr int kWildEntries = 0x800;
  // Free-search completion of the last word.
  static constexpr int kCompleteEnd = 0x1000;
  static constexpr int kGraphFlags = 14;
  static constexpr int kGraphFlagsPhonetic = 15;
  static constexpr int kCapacity = 99;
  static constexpr int kAliasBuffer = 10000;

  DimeAutoMethod();
  ~DimeAutoMethod() override;
  DimeAutoMethod(const DimeAutoMethod&) = delete;
  DimeAutoMethod& operator=(const DimeAutoMethod&) = delete;

  static AceOptionsParser* get_build_parser();

  // --- Detector interface ------------------------------------------------------------------
  [[nodiscard]] TeraScanGraphHandle lookup(const char* query, DastOptions::Call call,
                                           AceReporter* rep) override;
  [[nodiscard]] int make(TeraReader* reader, int type, AceReporter* rep, const char* name) override;
  // Frees the index and the extension; instant update off.
  int clean() override;
  const TeraMap* get_map() const override { return index_->get_map(); }
  [[nodiscard]] int read(AceFile* file) override;
  [[nodiscard]] int save(AceFile* file) const override;
  int is_parallelizable() const override;
  [[nodiscard]] int add_instant_item(unsigned int id, const char* text, AceReporter* rep) override;

  // --- Extension ---------------------------------------------------------------------------
  [[nodiscard]] int instant_extend(AceFileMapMem* mem, unsigned int first_record,
                                   unsigned int type) override;

  // --- Method interface --------------------------------------------------------------------
  using DastBaseMethod::make;
  using DastBaseMethod::reconfigure;
  // The reserved word and recall options of another AUTO method; -1 for any other class.
  [[nodiscard]] int reconfigure(const DastBaseMethod* other) override;
  [[nodiscard]] int configure_recall_options(const char* options) override;
  [[nodiscard]] int configure_build_options(const char* options, const TeraMap* map) override;
  [[nodiscard]] TeraQueryRef eval(DastOptions::Call call, const char* query,
                                  AceReporter* rep) override;
  [[nodiscard]] const char* show(uint32_t id, AceAttach* arena) const override;
  [[nodiscard]] int get_items(uint32_t id, uint32_t** items, AceAttach* arena) override;
  int get_num_items() override;
  int can_sort() const override;
  const char* get_item(uint32_t item, AceAttach* arena) override;

  // Prepares the empty index over `map` with the configured phonetics. 0 or -1.
  [[nodiscard]] int init(const TeraMap* map);
  // The recall option word of a lookup (DONT_RESOLVE while instant update is on).
  int recall_word() const;

  const TeraAuto& index() const { return *index_; }
  const DimeAutoRecallOptions& recall_options() const { return recall_; }
  int32_t reserved() const { return reserved_; }
  int32_t build_flags() const { return build_flags_; }
  const char* alias_file() const { return alias_ ? alias_->c_str() : nullptr; }
  const char* phonetics() const { return phonetics_ ? phonetics_->c_str() : nullptr; }
  DimeAutoMethodExt* instant_extension() const { return extension; }

 private:
  // The extension's part takes part: instant update on and a snapshot active.
  bool with_extension() const { return instant_enabled_ && extension && extension->active(); }
  [[nodiscard]] TeraResult* recall_result(DastOptions::Call call, const char* query,
                                          AceReporter* rep);
  [[nodiscard]] TeraScanGraph* scan_graph(DastOptions::Call call, const char* query);
  void reset();
  [[nodiscard]] int read_block(AceFile* file);

  std::unique_ptr<TeraAuto> index_;
  int32_t reserved_ = 0;
  int32_t build_flags_ = 0;
  std::optional<std::string> alias_;
  std::optional<std::string> phonetics_;
  DimeAutoRecallOptions recall_;
};

int DimeAutoMethod_init();
