#pragma once
// The COLOR method: fields whose values are colours ("#RRGGBB", "^HUE,SAT,VAL") or colour names
// that an optional colour dictionary resolves. The build keeps the field's colours in a
// `DimeColorTree` in the internal colour space (HSV by default); a query colour recalls the
// records whose colours lie near it, scored by a Gaussian of the colour distance with the call
// mode's half distance and hit circle; `eval` scores stored texts the same way. Registered as
// "COLOR" (magic "COLOR").
//
// Build options: -secondary (no index: `make` gives -2, the method serves `eval` only),
// -internal_cs (1 RGB, 2 HSV, 4 kept as written), -filename (the colour dictionary, an alias
// file of lines "COLOUR<TAB>name|name..." or "COLOUR<TAB>penalty<TAB>names").
//
// Flags word: bit 0 the method has a colour tree, bit 1 it has a dictionary. Saved block (after
// the magic), inside the size section "Color Method": flags, internal space (int32 each), the
// "CTRE1" tree with bit 0, the dictionary's automaton block with bit 1, the "COROP" options. A
// failed read leaves the method as after construction. Colour texts that cannot be parsed never
// fail a build or a lookup: the build skips them, `eval` gives a query that scores 0.
//
// Threads: keeps the promise of the method interface (dast_method.h); lookups and queries only read
// the tree and the dictionary.

#include <cstdint>
#include <memory>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_snapshot.h"
#include "kernel/dast/frame/dast_method.h"
#include "kernel/dime/frame/dime_method_base.h"
#include "kernel/dime/typed/dime_color.h"
#include "kernel/dime/typed/dime_color_recall_options.h"
#include "kernel/dime/typed/dime_color_tree.h"
#include "kernel/tera/index/tera_auto.h"
#include "kernel/tera/result/tera_query.h"
#include "kernel/tera/store/tera_reader.h"

class AceFileMapMem;
class TeraResult;

// What COLOR asks of its instant-update extension; the extension's own file sets the factory.
// Nothing throws but allocation; failures come back by value.
class DimeColorMethodExt : public AceSnapshotInterface {
 public:
  using Factory = DimeColorMethodExt* (*)(AceFileMapMem* mem, uint32_t first_base_id);
  static void set_factory(Factory factory);
  static Factory factory();

  virtual int create() = 0;
  [[nodiscard]] virtual int load() = 0;
  virtual int set_from_limit(unsigned int first) = 0;
  // Adds a record's colour (in the internal space); the record info.
  virtual int append_item(uint32_t record, DimeColor color) = 0;
  // The added records near `color`, as `DimeColorTree::recall` does for the built ones.
  virtual int recall(TeraResult* result, DimeColor color, double divisor, int hit_radius,
                     int lum_weight, int space) = 0;
  // The record's added colour printed in `space`; null for none.
  [[nodiscard]] virtual const char* show(uint32_t record, AceAttach* arena, int space) = 0;
  virtual uint32_t first_base_id() const = 0;
};

// Scores colour texts by their distance from the query colour.
class ColorQuery : public TeraQuery {
 public:
  ColorQuery(double divisor, int32_t hit_circle, int32_t lum_weight, int32_t space,
             const TeraAuto* dict, DimeColor color)
      : sigma_sqrd(divisor),
        hit_circle(hit_circle),
        lum_weight(lum_weight),
        space(space),
        dict(dict),
        color(color) {}
  // 0 for a null or empty text and for one that is no colour.
  int compare(const char* candidate) const override;
  using TeraQuery::compare;

  double sigma_sqrd;
  int32_t hit_circle;
  int32_t lum_weight;
  int32_t space;
  const TeraAuto* dict;  // the method's, not owned; may be null
  DimeColor color;       // in `space`

 protected:
  ~ColorQuery() override = default;
};

// The query of a colour text that cannot be parsed: scores everything 0.
class FalseQuery : public TeraFalseQuery {
 protected:
  ~FalseQuery() override = default;
};

// The colour dictionary file as (name, colour word) lines; a colour text that cannot be parsed
// throws AceException "...\nError in line %lld.\n".
class DastColorDictReader : public TeraReader {
 public:
  // `inner` stays the caller's.
  explicit DastColorDictReader(TeraAliasReader* inner) : inner_(inner) {}
  [[nodiscard]] int get_line(const char** text, uint32_t* info, long long* position) override;
  int rewind() override { return inner_->rewind(); }
  long long get_estimate() override { return 0; }

 private:
  TeraAliasReader* inner_;
  int space_ = DimeColor::kRgb;
};

// Throws: save passes on what writing throws; the rest fails by value.
class DimeColorMethod : public DimeInstantMethodBase<DimeColorMethod, DimeColorMethodExt> {
 public:
  static constexpr const char* kName = "COLOR";
  static constexpr const char* kMagic = "COLOR";
  static constexpr const char* kNoExtension = "Color method has no instant extension.\n";
  // Flags word.
  static constexpr int32_t kPrimary = 1;
  static constexpr int32_t kHasDict = 2;

  DimeColorMethod() = default;
  ~DimeColorMethod() override;
  DimeColorMethod(const DimeColorMethod&) = delete;
  DimeColorMethod& operator=(const DimeColorMethod&) = delete;

  static AceOptionsParser* get_parser();

  [[nodiscard]] TeraScanGraphHandle lookup(const char* query, DastOptions::Call call,
                                           AceReporter* rep) override;
  // -2 for a secondary method; else the number of distinct points, -1 on failure.
  [[nodiscard]] int make(TeraReader* reader, int type, AceReporter* rep, const char* name) override;
  int clean() override;
  [[nodiscard]] int read(AceFile* file) override;
  [[nodiscard]] int save(AceFile* file) const override;
  [[nodiscard]] int add_instant_item(unsigned int id, const char* text, AceReporter* rep) override;

  [[nodiscard]] int instant_extend(AceFileMapMem* mem, unsigned int first_base_id,
                                   unsigned int type) override;

  using DastBaseMethod::make;
  using DastBaseMethod::reconfigure;
  // Takes the other method's flags, dictionary file name (copied), space and recall options,
  // and builds the dictionary from that file; when it cannot, bit 1 is cleared with a warning.
  [[nodiscard]] int reconfigure(const DastBaseMethod* other) override;
  [[nodiscard]] int configure_recall_options(const char* options) override;
  [[nodiscard]] int configure_build_options(const char* options, const TeraMap* map) override;
  [[nodiscard]] TeraQueryRef eval(DastOptions::Call call, const char* query,
                                  AceReporter* rep) override;
  // The record's colours joined with ';' (at most 64); null for a record without one.
  [[nodiscard]] const char* show(uint32_t id, AceAttach* arena) const override;
  // The record's colour ids; 0 for a record without a colour.
  int get_items(uint32_t id, uint32_t** items, AceAttach* arena) override;
  int get_num_items() override;
  [[nodiscard]] const char* get_item(uint32_t item, AceAttach* arena) override;

  // Sets the tree's space and, with a dictionary file name, builds the dictionary (bit 1). 0,
  // or -1 after the warning "Error building color dictionary".
  [[nodiscard]] int init(const TeraMap* map);

  int32_t flags() const { return flags_; }
  int32_t space() const { return space_; }
  const char* dict_file() const { return dict_file_; }
  const TeraAuto* dictionary() const { return colorDict.get(); }
  const DimeColorTree& tree() const { return colTree; }
  DimeColorMethodExt* instant_extension() const { return extension; }
  const DimeColorRecallOptions& recall_options() const { return recallOpts; }

 private:
  void reset();
  [[nodiscard]] int read_block(AceFile* file);
  // The dictionary of `dict_file_`: 0, or -1 after the warning, without a dictionary.
  [[nodiscard]] int build_dictionary(const TeraMap* map);
  [[nodiscard]] TeraResult* scan(const char* text, DastOptions::Call call);

  AceAttach arena_;
  int32_t flags_ = 0;
  const char* dict_file_ = nullptr;  // in arena_
  int32_t space_ = 0;
  std::unique_ptr<TeraAuto> colorDict;
  DimeColorTree colTree;
  DimeColorRecallOptions recallOpts;
};

int DimeColorMethod_init();
