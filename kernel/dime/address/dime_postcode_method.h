#pragma once
// The POSTCODE method: postal codes, short and mostly digits, whose leading positions matter
// more than the trailing ones and whose leading zeros users often drop. The distinct codes go
// into an automaton word index with aliases that lack the leading zeros (00123 gives 0123 and
// 123, each leading back to 00123); the call mode picks the automaton's exact, prefix,
// restricted-length, approximate or scanning recall, and every candidate is then scored again
// with the position-weighted `PostCodeQuery`. Registered as "POSTCODE" (magic "PCODE").
//
// Saved block (after the magic): the stored int, the "AUTOC" automaton, int32 1, the "PCROP"
// recall options. A failed read leaves the method as after construction.
//
// Threads: keeps the promise of the method interface (dast_method.h); lookups only read the
// automaton and, while instant update is on, the extension's published counters.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kernel/ace/ace_snapshot.h"
#include "kernel/dast/frame/dast_method.h"
#include "kernel/dime/address/dime_postcode_recall_options.h"
#include "kernel/dime/frame/dime_method_base.h"
#include "kernel/tera/index/tera_auto.h"

class AceFileMapMem;
class TeraResult;
class TeraScanGraph;

// What POSTCODE asks of its instant-update extension; the extension's own file sets the factory.
// Nothing throws but allocation; failures come back by value.
class DimePostCodeExt : public AceSnapshotInterface {
 public:
  struct Setup {
    AceFileMapMem* mem;
    uint32_t entry_count;    // the automaton's entries; the extension's items follow
    uint32_t first_base_id;  // the first record of the increment
    const TeraMap* map;
    bool bidirect;  // the automaton has a second direction
  };
  // One recall of the method, to be repeated on the added codes.
  struct Recall {
    enum Kind { EXACT, RESTRICTED, APPROX, SCAN } kind;
    int mode, model, options, max_edit, restrict_len;
    bool complete;
  };
  using Factory = DimePostCodeExt* (*)(const Setup& setup);
  static void set_factory(Factory factory);
  static Factory factory();

  virtual int create() = 0;
  [[nodiscard]] virtual int load() = 0;
  virtual int set_from_limit(unsigned int first) = 0;
  // Adds a code (with the aliases a build makes) for a record; -1 on failure.
  [[nodiscard]] virtual int append_item(uint32_t record, const char* text) = 0;
  // The added codes' candidates of `recall` over `result`'s query, resolved to records and
  // merged into `result`.
  virtual int recall(TeraResult* result, const Recall& recall) = 0;
  // The added codes' edges of a scan over `graph`'s query, resolved, merged into `graph`.
  [[nodiscard]] virtual int scan(TeraScanGraph* graph, int model, int options, int max_edit) = 0;
  virtual const char* get_item_string(uint32_t item, AceAttach* arena) = 0;
  // The code of a record added since the build; null for none.
  [[nodiscard]] virtual const char* show(uint32_t record, AceAttach* arena) = 0;
  // Sort key of an added record; negative for none.
  [[nodiscard]] virtual int64_t sort_key(uint32_t record) = 0;
  virtual int get_num_items() = 0;
  virtual uint32_t first_base_id() const = 0;
};

// Throws: save passes on what writing throws; the rest fails by value.
class DimePostCodeMethod : public DimeInstantMethodBase<DimePostCodeMethod, DimePostCodeExt> {
 public:
  static constexpr const char* kName = "POSTCODE";
  static constexpr const char* kMagic = "PCODE";
  static constexpr const char* kNoExtension = "PostCode method has no instant extension.\n";

  DimePostCodeMethod();
  ~DimePostCodeMethod() override;
  DimePostCodeMethod(const DimePostCodeMethod&) = delete;
  DimePostCodeMethod& operator=(const DimePostCodeMethod&) = delete;

  // The aliases of a code: the code without its first k characters for every k whose
  // characters are all '0', the empty text left out.
  static std::vector<std::string> aliases_of(const char* code);

  // --- Detector interface ----------------------------------------------------------------
  [[nodiscard]] TeraScanGraphHandle lookup(const char* query, DastOptions::Call call,
                                           AceReporter* rep) override;
  // The automaton's number of entries, or -1.
  [[nodiscard]] int make(TeraReader* reader, int type, AceReporter* rep, const char* name) override;
  int clean() override;
  const TeraMap* get_map() const override { return autoStruct->get_map(); }
  [[nodiscard]] int read(AceFile* file) override;
  [[nodiscard]] int save(AceFile* file) const override;
  [[nodiscard]] int add_instant_item(unsigned int id, const char* text, AceReporter* rep) override;

  [[nodiscard]] int instant_extend(AceFileMapMem* mem, unsigned int first_base_id,
                                   unsigned int type) override;

  using DastBaseMethod::make;
  using DastBaseMethod::reconfigure;
  [[nodiscard]] int reconfigure(const DastBaseMethod* other) override;
  [[nodiscard]] int configure_recall_options(const char* options) override;
  // POSTCODE takes no build options: a non-empty text fails.
  [[nodiscard]] int configure_build_options(const char* options, const TeraMap* map) override;
  [[nodiscard]] TeraQueryRef eval(DastOptions::Call call, const char* query,
                                  AceReporter* rep) override;
  [[nodiscard]] const char* show(uint32_t id, AceAttach* arena) const override;
  [[nodiscard]] int get_items(uint32_t id, uint32_t** items, AceAttach* arena) override;
  int get_num_items() override;
  int can_sort() const override;
  [[nodiscard]] const char* get_item(uint32_t item, AceAttach* arena) override;

  // The recall steps; each gives a new result (or graph) or null after an error line.
  [[nodiscard]] TeraResult* scan(DastOptions::Call call, const char* query, AceReporter* rep);
  [[nodiscard]] TeraResult* exact(const char* query);
  [[nodiscard]] TeraResult* scan_recall(const char* query);
  [[nodiscard]] TeraScanGraph* detect(DastOptions::Call call, const char* query);
  // A new result over `query` (null: `result`'s own) of `result`'s resolved candidates (taken
  // out of it), scored by the call's evaluation query of that text.
  [[nodiscard]] TeraResult* reevaluate(TeraResult* result, DastOptions::Call call, AceReporter* rep,
                                       const char* query = nullptr);

  const DimePostCodeRecallOptions& recall_options() const { return recallOpts; }
  const TeraAuto& automaton() const { return *autoStruct; }
  // The extension `instant_extend` made; null before.
  [[nodiscard]] DimePostCodeExt* instant_extension() const { return extension; }

 private:
  void reset();
  [[nodiscard]] int read_block(AceFile* file);
  int recall_options_word() const;
  [[nodiscard]] int merge_instant(TeraResult* result, const DimePostCodeExt::Recall& recall);

  int32_t stored_ = 0;
  std::unique_ptr<TeraAuto> autoStruct;
  DimePostCodeRecallOptions recallOpts;
};

int DimePostCodeMethod_init();
