#pragma once
// The error-tolerant text method EDIT: a field's strings go into an edit-distance word index
// (`TeraEdit`), and a query finds the entries within the call mode's matching mode and scoring
// model, each with a quality 0..255. Registered as "EDIT" (magic "MEDIT") in the method and
// the detector lists, with its build and recall option parsers.
//
//   std::unique_ptr<DastBaseMethod> m(MagicConstructor<DastBaseMethod>::create("edit"));
//   m->configure_build_options("-filter 3 -phonetics soundex", map);
//   m->make(&reader, DastDetectorInterface::kKeepStrings, rep, "NAME");
//   m->configure_recall_options("-num_cands 20");
//   TeraScanGraphHandle graph = m->lookup("Mayr", DastOptions::APPROX, rep);
//
// FS_DETECT and FS_COMPLETE give a scan graph over the query's words; every other mode one
// result for the whole query in a two-node graph. With instant update on, each lookup also runs
// on the extension's index and the merged result is resolved through both id maps.
//
// Saved block (after the magic the record layer writes): the "EDITC" index, the index word,
// build flags, filter, refine (int32 each), the alias file name, the "EDROP" recall options.
// The phonetics name is not saved: the transform is part of the index.
//
// Threads: keeps the promise of the method interface (dast_method.h); lookups, the queries of
// `eval` and `show` only read the index and the options.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "kernel/dast/frame/dast_method.h"
#include "kernel/dime/frame/dime_method_base.h"
#include "kernel/dime/text/dime_edit_extension.h"
#include "kernel/dime/text/dime_edit_recall_options.h"
#include "kernel/tera/index/tera_edit.h"

// Throws: save passes on what writing throws; the rest fails by value.
class DimeEditMethod : public DimeInstantMethodBase<DimeEditMethod, DimeEditExtension> {
 public:
  static constexpr const char* kName = "EDIT";
  static constexpr const char* kMagic = "MEDIT";
  static constexpr const char* kNoExtension = "Edit method has no instant extension.\n";
  // Build defaults and flag bits.
  static constexpr int32_t kFilter = 3;
  static constexpr int32_t kRefine = 1000;
  static constexpr int32_t kCompact = TeraEdit::kCompact;
  static constexpr int32_t kAllowGlob = TeraEdit::kAllowAlt;
  // Graph options of a free-search scan, with and without a phonetic transform.
  static constexpr int kGraphFlags = 14;
  static constexpr int kGraphFlagsPhonetic = 15;
  static constexpr int kAliasBuffer = 10000;

  DimeEditMethod();
  ~DimeEditMethod() override;
  DimeEditMethod(const DimeEditMethod&) = delete;
  DimeEditMethod& operator=(const DimeEditMethod&) = delete;

  // The process-wide parser of the build options, filled on first use.
  static AceOptionsParser* get_build_parser();

  // --- Detector interface ------------------------------------------------------------------
  [[nodiscard]] TeraScanGraphHandle lookup(const char* query, DastOptions::Call call,
                                           AceReporter* rep) override;
  // Builds the index from the reader, the type's IN_FIELD bit keeping the strings. The number
  // of entries; an index configured "secondary" builds nothing: 0, or kCannotKeepStrings with
  // IN_FIELD. Negative on failure.
  [[nodiscard]] int make(TeraReader* reader, int type, AceReporter* rep, const char* name) override;
  // Frees the index only.
  int clean() override;
  const TeraMap* get_map() const override { return &index_->mapConfig; }
  // The phonetic index is built through the phonetic transform, which may be scripted.
  int makes_on_any_thread() const override;
  // A failed read leaves the method as after construction.
  [[nodiscard]] int read(AceFile* file) override;
  [[nodiscard]] int save(AceFile* file) const override;
  int add_instant_item(unsigned int id, const char* text, AceReporter* rep) override;

  // --- Extension ---------------------------------------------------------------------------
  int instant_extend(AceFileMapMem* mem, unsigned int first_record, unsigned int type) override;

  // --- Method interface --------------------------------------------------------------------
  using DastBaseMethod::make;
  using DastBaseMethod::reconfigure;
  // The recall options of another EDIT method; -1 for any other class.
  [[nodiscard]] int reconfigure(const DastBaseMethod* other) override;
  [[nodiscard]] int configure_recall_options(const char* options) override;
  // Parses the build options and prepares the empty index over `map`; -1 with the method
  // unchanged on a bad option string or an unknown phonetics name.
  [[nodiscard]] int configure_build_options(const char* options, const TeraMap* map) override;
  [[nodiscard]] TeraQueryRef eval(DastOptions::Call call, const char* query,
                                  AceReporter* rep) override;
  const char* show(uint32_t id, AceAttach* arena) const override;
  // One pass over the index's entries.
  int64_t unhit_cost() const override;
  // Plain edit recalls only: not with phonetics, aliases or instant additions, whose
  // candidates the wider recall would not see as the lookup does.
  [[nodiscard]] int unhit_quality(const char* query, DastOptions::Call call, int kept, int floor,
                                  AceReporter* rep) override;

  // The one result of a non-free-search mode, or null (null query, EMPTY, an index without
  // entries, a failed recall).
  [[nodiscard]] TeraResult* scan(DastOptions::Call call, const char* query, AceReporter* rep);
  // The graph of a free-search mode, or null.
  [[nodiscard]] TeraScanGraph* detect(DastOptions::Call call, const char* query);
  // Prepares the empty index over `map` with the configured phonetics. 0 or -1.
  [[nodiscard]] int init(const TeraMap* map);
  // File or transform names outside the parser; "" and "{}" clear them.
  void assign_alias_file(const char* name);
  void assign_phonetics(const char* name);

  const TeraEdit& index() const { return *index_; }
  const DimeEditRecallOptions& recall_options() const { return recall_; }
  int32_t index_word() const { return index_word_; }
  int32_t filter() const { return filter_; }
  int32_t build_flags() const { return build_flags_; }
  int32_t refine() const { return refine_; }
  const char* alias_file() const { return alias_ ? alias_->c_str() : nullptr; }
  const char* phonetics() const { return phonetics_ ? phonetics_->c_str() : nullptr; }

 private:
  // Back to the state after construction.
  void reset();
  // `read` without the reset on failure.
  [[nodiscard]] int read_block(AceFile* file);
  // The recall option word of a call: NO_GLOB, TRANSPOSE, DONT_RESOLVE while instant.
  int recall_word(DastOptions::Call call) const;

  std::unique_ptr<TeraEdit> index_;
  int32_t index_word_ = 0;
  // Configured with "secondary": `make` builds nothing.
  bool secondary_ = false;
  DimeEditRecallOptions recall_;
  int32_t filter_ = kFilter;
  int32_t build_flags_ = 0;
  int32_t refine_ = kRefine;
  std::optional<std::string> alias_;
  std::optional<std::string> phonetics_;
};

// Keeps the registrations of this file part of a static link; 1.
int DimeEditMethod_init();
