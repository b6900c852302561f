#pragma once
// The GEOMETRIC detector: finds coordinates in a free-text query in two ways at once, by the
// expression of a coordinate pair ("12,-4") and by an automaton of place names read from a
// locations file, each place carrying one or more coordinate pairs. Both findings end up in one
// scan graph: a pair found by the expression reads "12,-4|12,-4", a place found in the text
// reads "<coordinates>|<place>|<matched text>" ("48,11|Hometown|hometwon"), record info 0.
// Registered only in the detector list, as "GEOMETRIC" (magic "GEODE").
//
// Locations file, one place a line: names separated by '|', a TAB, coordinate texts separated
// by '|' ("Hometown|Home Town<TAB>48,11|+49,+12"); text after a second TAB is ignored. Every
// pair of a name and a coordinate text of a line is one translation id, from 1 in file order.
// A line without TAB and a coordinate text without ',' are skipped with a warning naming the
// line. A file name that names no file leaves the automaton empty: only the expression finds.
//
// Saved section (after the magic), inside the size section "Geo Detector": the options int,
// minimum quality, maximum distance and number of candidates of the place scan, the locations
// file name, the automaton, both translation tables and the expression's detector. Read checks
// the expression, the limits, the tables' sizes and that every translation id of the automaton
// lies within both tables; a failed read leaves the detector as after construction.
//
// Threads: `is_parallelizable` gives 0, so the record layer calls its lookups from one thread at a
// time; it makes no promise beyond that.

#include <cstdint>
#include <string>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/dast/frame/dast_method.h"
#include "kernel/dime/frame/dime_regex_detector.h"
#include "kernel/tera/index/tera_auto.h"
#include "kernel/tera/store/tera_index.h"
#include "kernel/tera/store/tera_reader.h"
#include "kernel/tera/text/tera_geo_normalize.h"
#include "kernel/tera/text/tera_map.h"

// Reads a locations file into the two translation tables (entry 0 the empty string) and then
// hands out each place name with its translation id, from id 1.
// Nothing throws but allocation; failures come back by value.
class TranslationReader : public TeraReader {
 public:
  TranslationReader(TeraIndex* sources, TeraIndex* strings)
      : sources_(sources), strings_(strings) {}

  // Reads `path` and fills both tables. The number of translation ids, or -1 when the file
  // cannot be read or a table cannot be made (the tables are then empty).
  [[nodiscard]] int load(const char* path, AceReporter* rep);

  int get_line(const char** string, uint32_t* id, long long* position) override;
  int rewind() override {
    next_ = 1;
    return 0;
  }
  long long get_estimate() override { return static_cast<long long>(names_.size()) - 1; }

 private:
  TeraIndex* sources_;
  TeraIndex* strings_;
  std::vector<std::string> names_{""};
  std::vector<std::string> coords_{""};
  size_t next_ = 1;
};

// Throws: save passes on what writing throws; the rest fails by value.
class DimeGeoDetector : public DastDetectorInterface {
 public:
  static constexpr const char* kName = "GEOMETRIC";
  static constexpr const char* kMagic = "GEODE";
  static constexpr const char* kPattern = "([+-]?[0-9]+,[+-]?[0-9]+)";
  static constexpr int32_t kMinValue = 210;
  static constexpr int32_t kMaxDist = 255;
  static constexpr int32_t kNumCands = 5;

  // A detector over `map` (identity for null) and the locations file `locations` (may be null).
  DimeGeoDetector(const TeraMap* map, const char* locations);
  DimeGeoDetector() : DimeGeoDetector(nullptr, nullptr) {}
  ~DimeGeoDetector() override;
  DimeGeoDetector(const DimeGeoDetector&) = delete;
  DimeGeoDetector& operator=(const DimeGeoDetector&) = delete;

  // Names the locations file of the next `make` (null: none), as the constructor does.
  void set_locations_file(const char* locations) { locations_ = locations ? locations : ""; }

  // The scan graph of `query`: the expression's pairs and the places of the automaton. Null
  // after an error line.
  [[nodiscard]] TeraScanGraphHandle lookup(const char* query, DastOptions::Call call,
                                           AceReporter* rep) override;
  // Compiles the expression and builds the automaton from the locations file (the reader is
  // not read). 0, or -1 after an error line.
  [[nodiscard]] int make(TeraReader* reader, int type, AceReporter* rep, const char* name) override;
  int clean() override { return 0; }
  uint32_t magic() const override;
  const char* get_name() const override { return kName; }
  // The three limits of the place scan of another GEOMETRIC detector; -1 for another kind.
  [[nodiscard]] int reconfigure(const DastDetectorInterface* other) override;
  const TeraMap* get_map() const override { return stringScanner.get_map(); }
  [[nodiscard]] int read(AceFile* file) override;
  [[nodiscard]] int save(AceFile* file) const override;
  int is_parallelizable() const override { return 0; }

  // Rewrites the place candidates of `graph`: each translation id of a candidate gives one
  // candidate "<coordinates>|<place>|<edge text>" with record info 0. 0.
  int resolve_translations(TeraScanGraph* graph) const;
  // The text of one translation id: "<coordinates>|<place>|<query>" in `arena`, or `fallback`
  // when the id has no coordinates.
  const char* resolve_translation(const char* fallback, const char* query, uint32_t id,
                                  AceAttach* arena) const;

  const char* locations_file() const { return locations_.empty() ? nullptr : locations_.c_str(); }
  int num_translations() const { return static_cast<int>(translSources.numEntry) - 1; }
  const TeraIndex& sources() const { return translSources; }
  const TeraIndex& coordinates() const { return translStrings; }
  int32_t min_value() const { return minValue; }
  int32_t max_dist() const { return maxDist; }
  int32_t num_cands() const { return numCands; }
  int32_t options() const { return detectorOptions; }

 private:
  void reset();
  [[nodiscard]] int read_section(AceFile* file);
  int init_regex();

  int32_t detectorOptions = 0;
  DimeRegexDetector regexDetector;
  std::string locations_;
  std::string constructed_locations_;
  TeraIndex translSources;
  TeraIndex translStrings;
  GeoNormalize normalize;
  TeraAuto stringScanner;
  // The map given at construction: a failed read puts it back into the automaton.
  TeraMap constructedMap;
  int32_t minValue = kMinValue;
  int32_t maxDist = kMaxDist;
  int32_t numCands = kNumCands;
};

int DimeGeoDetector_init();
