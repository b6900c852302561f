#pragma once
// The index of the COLOR method: the distinct colours of a field, the records that carry each,
// and a quad tree over the first two bytes of every colour (red and green in RGB form, the
// chroma coordinates in HSV form). A recall takes the tree's points near the query's two
// coordinates, then scores every colour found and every record carrying it by the full
// three-component distance; since the two-coordinate distance never exceeds the full one, the
// pre-filter loses no pair that the full quality keeps.
//
//   DimeColorReader lines(&field_reader, dict, DimeColor::kHsv, rep);
//   DimeColorTree tree;
//   tree.init(DimeColor::kHsv);
//   tree.make(&lines, rep, &arena);                            // the number of points
//   tree.recall(&result, query.word, DimeColor::divisor(32), 10, 60);
//
// Colour ids are the ranks of the distinct colours (top 24 bits) in ascending order.
//   infoHandle  colour id -> pairs (colour word with weight byte 0xFF, record info), input order
//   quadHandle  tree leaf position -> the colour ids at that point, ascending
//   histIndex   record info -> entries (colour id << 8 | weight), heaviest first; every record
//               info from 0 up to the largest one seen has a key, an empty list when the
//               record has no valid colour
//
// "CTRE1" block: the tag, presence bits (1 infoHandle, 2 quadHandle, 4 histIndex), space,
// reserved word (int32 each), the "QTRE1" tree, then the present maps as "IDMAP" blocks. A read
// checks the maps against each other and the tree; a failed read leaves the tree empty.

#include <cstdint>
#include <memory>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_idmap.h"
#include "kernel/dime/typed/dime_color.h"
#include "kernel/dime/typed/dime_cord.h"
#include "kernel/dime/typed/dime_quadtree.h"
#include "kernel/tera/store/tera_reader.h"

class AceReporter;
class TeraResult;

// The field's (string, record info) lines as colours: lines whose string is no colour are
// skipped with "%s is not a known color name, skipping.\n" on the reporter.
// Nothing throws but allocation; failures come back by value.
class DimeColorReader : public TeraReader {
 public:
  // `inner` and `dict` stay the caller's; `dict` may be null.
  DimeColorReader(TeraReader* inner, const TeraAuto* dict, int space, AceReporter* rep);

  // The next valid line: the point text "%d,%d" of byte 3 and byte 2, the record info, the
  // colour word with low byte 0xFF and the input position. 1, 0 at the end, negative when the
  // inner reader failed on a line (the next call reads on).
  [[nodiscard]] int get_color_line(const char** text, uint32_t* info, uint32_t* color,
                                   long long* position);
  int get_line(const char** text, uint32_t* info, long long* position) override;
  int rewind() override { return inner_->rewind(); }
  long long get_estimate() override { return 0; }

 private:
  TeraReader* inner_;
  const TeraAuto* dict_;
  int space_;
  AceReporter* rep_;
  char text_[DimeCord::kPrintSize] = {};
};

// Throws: save passes on what writing throws; the rest fails by value.
class DimeColorTree {
 public:
  static constexpr const char* kMagic = "CTRE1";
  // Presence bits of the block.
  static constexpr int32_t kHasInfo = 1;
  static constexpr int32_t kHasQuad = 2;
  static constexpr int32_t kHasHist = 4;
  // The weight the reader gives every colour.
  static constexpr uint32_t kFullWeight = 0xFF;

  DimeColorTree() = default;
  DimeColorTree(const DimeColorTree&) = delete;
  DimeColorTree& operator=(const DimeColorTree&) = delete;

  int init(int color_space) {
    space = color_space;
    return 0;
  }
  // Builds from the reader's valid lines (what the tree held is dropped first); the number of
  // distinct points, or -1 after an error line with the tree empty.
  [[nodiscard]] int make(DimeColorReader* reader, AceReporter* rep, AceAttach* arena);
  // Adds a candidate per (colour, record) pair near `query` to `result` at the pair's full
  // quality, its text the colour printed in the tree's space (in the result's arena). 0.
  [[nodiscard]] int recall(TeraResult* result, uint32_t query, double divisor, int hit_radius,
                           int lum_weight) const;

  // One entry of a colour histogram for `evaluate`.
  struct HistEntry {
    uint32_t info;    // record info; 0xFFFFFFFF ends the walk
    uint8_t quality;  // of the colour
    uint8_t weight;   // of the colour in the record
  };
  // Scores weighted colour histograms: `entries` ordered by record info; per record the sum of
  // quality * weight / 255 (model != 0) or that sum over the sum of weight / 255 (model 0, a
  // weighted mean), offered to `result` as a candidate without text when above 0. 0.
  [[nodiscard]] static int evaluate(const HistEntry* entries, int count, TeraResult* result,
                                    int model);

  // The full quality of a stored word against the query word, both in the tree's space.
  static int quality(uint32_t stored, uint32_t query, double divisor, int hit_radius,
                     double lum_factor);
  // The factor of value differences: lum weight / 100 in a space above 1, else 1.
  double lum_factor(int lum_weight) const { return space > 1 ? lum_weight / 100.0 : 1.0; }

  [[nodiscard]] int save(AceFile* file) const;
  // -1 after an error line for a block that is not a consistent tree (then empty).
  [[nodiscard]] int read(AceFile* file);
  // Frees the maps and empties the quad tree. 0.
  int clean();

  int32_t num_colors() const { return infoHandle ? static_cast<int32_t>(infoHandle->numKeys) : 0; }
  // The colour entries of a record (count 0 for none).
  AceIdMap::Ids entries_of(uint32_t info) const {
    return histIndex ? histIndex->get(info) : AceIdMap::Ids{0, nullptr};
  }
  // The first stored word of a colour id; 0 for an id out of range.
  uint32_t first_word(uint32_t color_id) const;

  int32_t space = 0;
  int32_t reserved = 0;
  std::unique_ptr<AceIdMap> histIndex;
  std::unique_ptr<AceIdMap> quadHandle;
  std::unique_ptr<AceIdMap> infoHandle;
  // The grid is the byte grid itself; neither is saved.
  DimeCord zero{0, 0};
  DimeCord unit{1, 1};
  DimeQuadTree quadTree;

 private:
  [[nodiscard]] int read_block(AceFile* file);
  [[nodiscard]] int check_loaded() const;
};
