#pragma once
// The QUADTREE method: fields whose values are points "x,y". The build lays a regular grid over
// the points (cell size and extent given as build options or chosen from the data), keeps every
// distinct point's cell index in a `DimeQuadTree` and the records of each tree leaf in an
// `AceIdMap`. A query is a point or a ';'-separated list of points (their bounding box); recall
// walks the tree best first and scores each point by its distance in grid cells with the call
// mode's hit circle and half distance. Registered as "QUADTREE" (magic "QUADM").
//
// Saved block (after the magic), inside the size section "QuadTree Method": the stored int,
// zeroCord, the maximum in grid cells, unitCord (2 x int32 each), the "QTRE1" tree, the "IDMAP"
// hit lists and the "QTROP" recall options. Read checks the grid (positive units, a maximum that
// fits the tree's depth) and one hit list per leaf; a failed read leaves the method as after
// construction. A mapped read keeps the tree and the hit lists in the mapping.
//
// Threads: keeps the promise of the method interface (dast_method.h); the instant extension brings
// its cell table up to date under its own lock, and readers search it under the shared lock.

#include <cstdint>
#include <memory>

#include "kernel/ace/ace_idmap.h"
#include "kernel/ace/ace_snapshot.h"
#include "kernel/dast/frame/dast_method.h"
#include "kernel/dime/frame/dime_method_base.h"
#include "kernel/dime/geo/dime_quadtree_recall_options.h"
#include "kernel/dime/typed/dime_cord.h"
#include "kernel/dime/typed/dime_quadtree.h"
#include "kernel/tera/result/tera_query.h"

class AceFileMapMem;
class TeraResult;

// What QUADTREE asks of its instant-update extension; the extension's own file sets the factory.
// Nothing throws but allocation; failures come back by value.
class DimeQuadTreeMethodExt : public AceSnapshotInterface {
 public:
  struct Setup {
    AceFileMapMem* mem;
    uint32_t leaf_count;     // static items; the extension's follow
    uint32_t first_base_id;  // the first record of the increment
    bool reverse;            // keep record -> item
    int32_t depth;           // the tree's depth: added cells lie on level depth - 1
  };
  using Factory = DimeQuadTreeMethodExt* (*)(const Setup& setup);
  static void set_factory(Factory factory);
  static Factory factory();

  virtual int create() = 0;
  [[nodiscard]] virtual int load() = 0;
  virtual int set_from_limit(unsigned int first) = 0;
  // Adds a record at a cell of the leaf level; may throw AceException.
  virtual int append_item(uint32_t record, int64_t cell) = 0;
  // The added points near the raw box, as `DimeQuadTree::find` does for the built ones.
  virtual int find(TeraResult* result, const DimeBox& box, double sigma, int hit_circle,
                   const DimeCord& zero, const DimeCord& unit) = 0;
  // The grid point of a record added since the build; false when there is none.
  virtual bool point_of(uint32_t record, DimeCord* cell) = 0;
  [[nodiscard]] virtual int get_items(uint32_t record, uint32_t** items, AceAttach* arena) = 0;
  // The grid point of an extension item; false past the visible ones.
  virtual bool point_at(uint32_t item, DimeCord* cell) = 0;
  virtual int get_num_items() = 0;
  virtual uint32_t first_base_id() const = 0;
};

// Throws: save passes on what writing throws; the rest fails by value.
class DimeQuadTreeMethod : public DimeInstantMethodBase<DimeQuadTreeMethod, DimeQuadTreeMethodExt> {
 public:
  static constexpr const char* kName = "QUADTREE";
  static constexpr const char* kMagic = "QUADM";
  static constexpr const char* kNoExtension = "QuadTree method has no instant extension.\n";
  // A smallest gap between values at or above this is taken as this.
  static constexpr int32_t kMaxGap = 1000000;
  // Values this many gaps or more above the minimum make a grid too fine to choose.
  static constexpr int64_t kMaxCells = 0xF000;

  DimeQuadTreeMethod() = default;
  ~DimeQuadTreeMethod() override;
  DimeQuadTreeMethod(const DimeQuadTreeMethod&) = delete;
  DimeQuadTreeMethod& operator=(const DimeQuadTreeMethod&) = delete;

  static AceOptionsParser* get_parser();
  // Chooses one axis of the grid from its distinct values (ascending, `count` of them): the
  // minimum and maximum widened to the values (a given 0 counts as none) and, for a unit of 0,
  // the smallest gap between neighbours. -1 for no values (nothing changed) or when the gap
  // gives too many cells (unit unchanged); else 0.
  [[nodiscard]] static int analyze_grid(const int32_t* values, int count, int32_t* unit,
                                        int32_t* min, int32_t* max, AceReporter* rep);

  // --- Detector interface ----------------------------------------------------------------
  // Null for FS_DETECT and FS_COMPLETE: the method finds no points in free text.
  [[nodiscard]] TeraScanGraphHandle lookup(const char* query, DastOptions::Call call,
                                           AceReporter* rep) override;
  // 0, or -1 (nothing of the build kept).
  [[nodiscard]] int make(TeraReader* reader, int type, AceReporter* rep, const char* name) override;
  int clean() override;
  [[nodiscard]] int read(AceFile* file) override;
  [[nodiscard]] int save(AceFile* file) const override;
  [[nodiscard]] int add_instant_item(unsigned int id, const char* text, AceReporter* rep) override;

  [[nodiscard]] int instant_extend(AceFileMapMem* mem, unsigned int first_base_id,
                                   unsigned int type) override;
  // The extension's load; a failed one leaves the method without an extension.
  [[nodiscard]] int instant_ext_load() override;

  using DastBaseMethod::make;
  using DastBaseMethod::reconfigure;
  [[nodiscard]] int reconfigure(const DastBaseMethod* other) override;
  [[nodiscard]] int configure_recall_options(const char* options) override;
  [[nodiscard]] int configure_build_options(const char* options, const TeraMap* map) override;
  [[nodiscard]] TeraQueryRef eval(DastOptions::Call call, const char* query,
                                  AceReporter* rep) override;
  // The record's point "x,y" in raw coordinates (its cell's lower-left corner); null for none.
  [[nodiscard]] const char* show(uint32_t id, AceAttach* arena) const override;
  [[nodiscard]] int get_items(uint32_t id, uint32_t** items, AceAttach* arena) override;
  int get_num_items() override;
  [[nodiscard]] const char* get_item(uint32_t item, AceAttach* arena) override;

  int parse_options(const char* text);
  // The recall: a new result, resolved to records; null on failure.
  [[nodiscard]] TeraResult* scan(const char* query, DastOptions::Call call, AceReporter* rep);

  const DimeQuadTreeRecallOptions& recall_options() const { return recallOpts; }
  const DimeCord& unit() const { return unitCord; }
  const DimeCord& zero() const { return zeroCord; }
  const DimeCord& max_cord() const { return maxCord; }
  const DimeQuadTree& tree() const { return qTree; }

 private:
  void reset();
  [[nodiscard]] int read_block(AceFile* file);
  // The raw point of a grid point, printed into `arena`.
  char* print_cell(DimeCord cell, AceAttach* arena) const;
  TeraQuery* make_query(const DimeQuadTreeRecallOptions::QuadHit& hit, const char* query) const;

  int32_t stored_ = 0;
  DimeQuadTreeRecallOptions recallOpts;
  DimeCord unitCord{100, 100};
  DimeCord zeroCord;
  DimeCord maxCord;
  DimeQuadTree qTree;
  std::unique_ptr<AceIdMap> infoHandle;
};

// Scores point texts by their distance in grid cells from a query box.
// Nothing throws but allocation; failures come back by value.
class QuadQuery : public TeraQuery {
 public:
  // `box` is raw; it is normalised with `zero` and `unit`.
  QuadQuery(const DimeQuadTreeRecallOptions::QuadHit& hit, const DimeBox& box, const DimeCord& zero,
            const DimeCord& unit);
  // 0 for a null or empty text; else the quality of the text's box widened to one cell.
  int compare(const char* candidate) const override;
  using TeraQuery::compare;
  // The distance in grid cells as "%.2f"; "" for "-BLANK-", null for a null or empty text.
  [[nodiscard]] const char* display(const char* candidate, AceAttach* arena) const override;
  // Squared separation of a text's box from the query box, in grid cells.
  int64_t separation(const char* candidate) const;

  double sigma;
  int32_t hit_circle;
  DimeBox box;
  DimeCord unit;
  DimeCord zero;
};

int DimeQuadTreeMethod_init();
