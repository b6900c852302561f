/*
 * Finds coordinates in a query by a regular expression and by an automaton of place names, and
 * merges both findings into one scan graph. A translation id ties the place side together: it is
 * the index of a name in one table and of its coordinate text in the other, and the automaton
 * reports it for a match. The locations file fills both tables and the automaton, so the three
 * must be built, emptied, saved and read together. A lookup turns ids into text before it merges.
 * Without places it returns the expression's graph alone.
 */
#include "kernel/dime/geo/dime_geo_detector.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/dime/frame/dime_method_frame.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/score/tera_eval.h"

namespace {

DastDetectorInterface* create_detector() {
  return new DimeGeoDetector();
}

// Registers as a side effect of constructing this object at static initialization; the init
// function below does no work for it.
DimeMethodRegistration registration(DimeGeoDetector::kMagic, DimeGeoDetector::kName, nullptr,
                                    &create_detector, nullptr, nullptr);

// The place scan's graph: nodes at character offsets, so that it merges with the expression's.
constexpr int kStringGraphFlags = TeraScanGraph::CHAR_POSITIONS | TeraScanGraph::ADD_LITERAL;
// Places are also found from the end of a word.
constexpr int kAutoOptions = TeraAuto::BIDIRECT;

// Empty parts are kept: "a||b" gives "a", "", "b", and an empty range gives one empty string, so
// the result has at least one part. Callers filter out what they cannot use.
std::vector<std::string> split_bars(const char* from, const char* to) {
  std::vector<std::string> parts;
  const char* p = from;
  while (true) {
    const char* bar = p;
    while (bar < to && *bar != '|') ++bar;
    parts.emplace_back(p, bar);
    if (bar >= to) break;
    p = bar + 1;
  }
  return parts;
}

// The pointers handed to the table point into `texts`, which must stay unchanged until the call
// returns. Entry i of the table is texts[i], which is what lets an id serve as an index.
int make_table(TeraIndex* table, const std::vector<std::string>& texts, AceReporter* rep) {
  std::vector<const char*> ptrs;
  ptrs.reserve(texts.size());
  for (const std::string& t : texts) ptrs.push_back(t.c_str());
  if (table->make(static_cast<int>(ptrs.size()), ptrs.data(), 0, 0, rep) < 0) return -1;
  table->optimize(rep);
  return 0;
}

// Back to the one empty entry; nothing to report.
int empty_table(TeraIndex* table) {
  static NullReporter quiet;
  const char* empty[] = {""};
  return table->make(1, empty, 0, 0, &quiet);
}

}  // namespace

int DimeGeoDetector_init() {
  return 1;
}

// --- Locations file -----------------------------------------------------------------------------

int TranslationReader::load(const char* path, AceReporter* rep) {
  rep = AceReporter::of(rep);
  // Index 0 is a placeholder in both lists, so the first pair gets id 1 and id 0 can mean "no
  // translation". The lists grow only in step.
  names_.assign(1, "");
  coords_.assign(1, "");
  next_ = 1;
  AceFile file;
  if (!path || file.prep(path, nullptr) < 0) return ACE_ERROR("file.prep(locations_file)", -1, -1);
  AceAttach line_arena;
  char* line = nullptr;
  int64_t len;
  long long number = 0;
  while ((len = file.get_line(&line, &line_arena)) >= 0) {
    ++number;
    const char* end = line + len;
    const char* tab = static_cast<const char*>(std::memchr(line, '\t', static_cast<size_t>(len)));
    if (!tab) {
      // An empty line is skipped without a warning; only a line with text but no TAB is reported.
      if (len > 0) rep->ev_wprintf("Location line %lld without TAB skipped: '%s'\n", number, line);
      line_arena.release();
      continue;
    }
    const char* second =
        static_cast<const char*>(std::memchr(tab + 1, '\t', static_cast<size_t>(end - tab - 1)));
    const std::vector<std::string> names = split_bars(line, tab);
    std::vector<std::string> coords;
    for (std::string& c : split_bars(tab + 1, second ? second : end)) {
      // An empty part, as from "48,11|", has no comma either and is dropped here with a warning. A
      // line left with no coordinates adds no ids.
      if (c.find(',') == std::string::npos) {
        rep->ev_wprintf("Coordinate text '%s' without ',' skipped in location line %lld: '%s'\n",
                        c.c_str(), number, line);
        continue;
      }
      coords.push_back(std::move(c));
    }
    // Names run in the outer loop: names A and B with coordinates 1,2 and 3,4 give id 1 = A at
    // 1,2, id 2 = A at 3,4, id 3 = B at 1,2 and id 4 = B at 3,4. Saved automata hold these ids, so
    // they fit only the tables saved with them.
    for (const std::string& name : names) {
      if (name.empty()) continue;
      for (const std::string& c : coords) {
        names_.push_back(name);
        coords_.push_back(c);
      }
    }
    line_arena.release();
  }
  // If either table fails, both are emptied, so that no id can find a name without its
  // coordinates.
  if (make_table(sources_, names_, rep) < 0 || make_table(strings_, coords_, rep) < 0) {
    empty_table(sources_);
    empty_table(strings_);
    return ACE_ERROR("translSources.make(locations)", -1, -1);
  }
  // Entry 0 is not counted; a file without a usable line gives 0, which is no failure.
  return static_cast<int>(names_.size()) - 1;
}

// Gives 1 for each entry and 0 at the end. A name with several coordinates comes out once per id.
// The string points into this reader's list and is valid until the next load.
int TranslationReader::get_line(const char** string, uint32_t* id, long long* position) {
  if (next_ >= names_.size()) return 0;
  *string = names_[next_].c_str();
  *id = static_cast<uint32_t>(next_);
  *position = static_cast<long long>(next_);
  ++next_;
  return 1;
}

// --- Detector -----------------------------------------------------------------------------------

DimeGeoDetector::DimeGeoDetector(const TeraMap* map, const char* locations)
    : stringScanner(map, nullptr), constructedMap(map ? map : TeraMap::get_ident_map()) {
  // Kept apart from the current file name, which set_locations_file and a read can change, so that
  // reset can return to it.
  if (locations) constructed_locations_ = locations;
  reset();
}

DimeGeoDetector::~DimeGeoDetector() = default;

uint32_t DimeGeoDetector::magic() const {
  return static_cast<uint32_t>(magic_number(kMagic));
}

// Sets up exactly one field; make and read_section both test for that count.
int DimeGeoDetector::init_regex() {
  const char* patterns[] = {kPattern};
  const int penalties[] = {0};
  return regexDetector.init(1, patterns, penalties, nullptr);
}

// Serves the constructor and both ends of read. The result of init_regex is not passed on here;
// make tries again if the field is absent.
void DimeGeoDetector::reset() {
  detectorOptions = 0;
  minValue = kMinValue;
  maxDist = kMaxDist;
  numCands = kNumCands;
  locations_ = constructed_locations_;
  init_regex();
  stringScanner.clean();
  stringScanner.init(&constructedMap, nullptr);
  empty_table(&translSources);
  empty_table(&translStrings);
}

int DimeGeoDetector::make(TeraReader* reader, int type, AceReporter* rep, const char* name) {
  rep = AceReporter::of(rep);
  rep->pscale(100, "Compiling the regular expressions");
  if (regexDetector.num_fields() != 1 && init_regex() < 0)
    return ACE_ERROR("regexDetector.init(pattern)", -1, -1);
  if (regexDetector.make(reader, type, rep, name) < 0)
    return ACE_ERROR("regexDetector.make(reader, field_type, rep, filename)", -1, -1);
  rep->ppset(25, "Compiling the regular expressions");
  // Places of an earlier make go first. Without a locations file the tables then stay at one
  // entry, and lookup skips the place scan.
  stringScanner.clean();
  empty_table(&translSources);
  empty_table(&translStrings);
  if (!locations_.empty() && AceFile::exists(locations_.c_str())) {
    rep->ppset(25, "Building the string scanner");
    // The reader has two roles in turn: load fills the tables through these pointers, then the
    // automaton draws the names and ids from it. It must therefore outlive the scanner's make.
    TranslationReader strings_reader(&translSources, &translStrings);
    const int n = strings_reader.load(locations_.c_str(), rep);
    if (n < 0) return ACE_ERROR("strings_reader.load(locations_file)", -1, -1);
    if (n > 0) {
      const int num_paths =
          stringScanner.make(&strings_reader, nullptr, 100, kAutoOptions, rep, nullptr, nullptr);
      // Emptying the tables as well brings num_translations back to 0, so a later lookup does not
      // scan a half-built automaton.
      if (num_paths < 0) {
        stringScanner.clean();
        empty_table(&translSources);
        empty_table(&translStrings);
        return ACE_ERROR(
            "num_paths = stringScanner.make(&strings_reader, nullptr, 100, auto_options, rep, "
            "nullptr, nullptr)",
            num_paths, -1);
      }
    }
    rep->ppset(100, "Building the string scanner");
  }
  return 0;
}

// On failure the very pointer `fallback` comes back, not a copy; resolve_translations relies on
// this to recognize an id that gave nothing.
const char* DimeGeoDetector::resolve_translation(const char* fallback, const char* query,
                                                 uint32_t id, AceAttach* arena) const {
  // Ids come from the automaton's hit lists: outside input when it was read from a file.
  if (id == 0 || id >= translSources.numEntry || id >= translStrings.numEntry) return fallback;
  // Holds the intermediate strings only; the joined text is copied to the caller's arena before
  // this one goes out of scope.
  AceAttach scratch;
  const char* coords = translStrings.get_line(id, &scratch);
  const char* normal = coords ? normalize.code(coords, &scratch) : nullptr;
  if (!normal || !*normal) return fallback;
  const char* source = translSources.get_line(id, &scratch);
  std::string text = normal;
  text += '|';
  text += source ? source : "";
  text += '|';
  text += query ? query : "";
  return arena->attach(text.c_str(), static_cast<int64_t>(text.size()));
}

// Must run before the merge: it treats every candidate's ids as translation ids and cannot tell
// the expression's candidates from the places.
int DimeGeoDetector::resolve_translations(TeraScanGraph* graph) const {
  for (int i = 0; i < graph->get_num_nodes(); ++i)
    for (TeraScanGraph::Edge* e = graph->get_node(i)->edges; e; e = e->next) {
      TeraResult* r = e->get_result();
      if (!r) continue;
      AceAttach* arena = &r->arena.arena;
      const char* query = e->get_query();
      // A place with several coordinates gives one candidate per translation id.
      struct Extra {
        int quality;
        const char* text;
      };
      // Collected first and added after the loops, so that the groups are not changed while they
      // are being walked.
      std::vector<Extra> extras;
      for (TeraCandGroup& g : r->writable_groups())
        for (TeraCand& c : g.writable_cands()) {
          const char* shown = c.string ? (*c.string ? c.string : "-BLANK-") : "%%%UNDEF%%%";
          const uint32_t* ids = nullptr;
          const int n = c.get(&ids);
          const char* first = shown;
          if (n > 0 && ids) {
            // The first id rewrites the candidate in place and the others become extras of the
            // same quality: ids 1 and 2 give one changed and one new candidate. If the first id
            // has no coordinates, the candidate stays with its shown text.
            first = resolve_translation(shown, query, ids[0], arena);
            for (int k = 1; k < n; ++k) {
              const char* more = resolve_translation(shown, query, ids[k], arena);
              // Compares pointers, not text: an equal pointer means the id had no usable
              // coordinates, so no extra is made.
              if (more != shown) extras.push_back({g.qual, more});
            }
          }
          c.string = first;
          // Comes last, since it replaces the id list that the lines above read.
          c.set_info(0u);
        }
      for (const Extra& x : extras) e->add_cand(x.quality, new TeraCand(0u, x.text));
    }
  return 0;
}

TeraScanGraphHandle DimeGeoDetector::lookup(const char* query, DastOptions::Call call,
                                            AceReporter* rep) {
  TimerScope section("TRANSLATION_DETECTOR");
  if (!query) query = "";
  TeraScanGraph* regex_graph;
  {
    TimerScope sub("Regex scan");
    // Released from its handle, so from here on each return must either adopt or delete this
    // graph.
    regex_graph = regexDetector.lookup(query, call, rep).release();
  }
  if (!regex_graph)
    return ACE_ERROR("regex_graph = regexDetector.lookup(query, mode, rep)", -1, nullptr);
  if (num_translations() <= 0) return TeraScanGraphHandle::adopt(regex_graph);
  // The place scan works with this detector's own limits; `call` reaches only the expression's
  // detector.
  auto string_graph =
      std::make_unique<TeraScanGraph>(kStringGraphFlags, query, minValue, numCands, maxDist, -1);
  {
    TimerScope sub("String scan");
    const int rc = stringScanner.scan(string_graph.get(), TeraEval::REDUNDANT,
                                      TeraEval::TRANSPOSE | TeraEval::NO_GLOB, 2, 50,
                                      static_cast<const char*>(nullptr), nullptr);
    if (rc < 0) {
      delete regex_graph;
      return ACE_ERROR(
          "stringScanner.scan(&string_graph, TeraEval::REDUNDANT, TeraEval::TRANSPOSE | "
          "TeraEval::NO_GLOB, 2)",
          rc, nullptr);
    }
  }
  resolve_translations(string_graph.get());
  TimerScope sub("Merge graphs");
  // The place graph is given up to the merge and must not be used afterwards.
  regex_graph->merge_nodes(string_graph.release());
  return TeraScanGraphHandle::adopt(regex_graph);
}

// The limits are applied at lookup, so taking them over needs no rebuild; places, tables and
// expression stay as they are. A null `other` fails the cast and gives -1 too.
int DimeGeoDetector::reconfigure(const DastDetectorInterface* other) {
  const auto* det = dynamic_cast<const DimeGeoDetector*>(other);
  if (!det) return ACE_ERROR("det = dynamic_cast<const DimeGeoDetector *>(other)", -1, -1);
  minValue = det->minValue;
  maxDist = det->maxDist;
  numCands = det->numCands;
  return 0;
}

// --- File section -------------------------------------------------------------------------------

int DimeGeoDetector::save(AceFile* file) const {
  // The order of the writes below is the file format: read_section must take the same items in the
  // same order.
  file->mem_open("Geo Detector");
  if (file->put_int(detectorOptions) < 0)
    return ACE_ERROR("file->put_int(detectorOptions)", -1, -1);
  file->put_int(minValue);
  file->put_int(maxDist);
  file->put_int(numCands);
  file->mem_point("String Scanner");
  // An empty name is written as null, and read_section turns null back into an empty name.
  file->put_string(locations_file());
  if (stringScanner.save(file) < 0) return ACE_ERROR("stringScanner.save(file)", -1, -1);
  file->mem_point("String Transforms");
  if (translSources.save(file) < 0) return ACE_ERROR("translSources.save(file)", -1, -1);
  if (translStrings.save(file) < 0) return ACE_ERROR("translStrings.save(file)", -1, -1);
  file->mem_point("Regex Detector");
  if (regexDetector.save(file) < 0) return ACE_ERROR("regexDetector.save(file)", -1, -1);
  file->mem_close();
  return 0;
}

// Resets before reading to start from a known state, and again after a failure, because
// read_section loads the automaton, tables and expression straight into the members. An
// AceException from the file becomes -1 here.
int DimeGeoDetector::read(AceFile* file) {
  reset();
  int rc;
  try {
    rc = read_section(file);
  } catch (const AceException&) {
    rc = ACE_ERROR("Geo Detector section within the file", -1, -1);
  }
  if (rc < 0) reset();
  return rc < 0 ? -1 : 0;
}

int DimeGeoDetector::read_section(AceFile* file) {
  // The plain values wait in locals and reach the members only after every check has passed.
  const int32_t options = file->get_int();
  const int32_t min_value = file->get_int();
  const int32_t max_dist = file->get_int();
  const int32_t num_cands = file->get_int();
  if (min_value < 0 || min_value > 255 || max_dist < 0 || max_dist > 255 || num_cands < 1)
    return ACE_ERROR("scan limits within range", -1, -1);
  AceAttach names;
  const char* locations = file->get_string(&names);
  const int paths = stringScanner.read(file);
  if (paths < 0) return ACE_ERROR("stringScanner.read(file)", -1, -1);
  if (translSources.read(file) < 0) return ACE_ERROR("translSources.read(file)", -1, -1);
  if (translStrings.read(file) < 0) return ACE_ERROR("translStrings.read(file)", -1, -1);
  // Even an empty table holds entry 0, hence at least 1. Equal sizes let one bound serve for both
  // tables in the id check below.
  if (translSources.numEntry < 1 || translSources.numEntry != translStrings.numEntry)
    return ACE_ERROR("translation tables of one size", -1, -1);
  if (regexDetector.read(file) < 0) return ACE_ERROR("regexDetector.read(file)", -1, -1);
  if (regexDetector.num_fields() != 1 || regexDetector.field(0).regex != kPattern)
    return ACE_ERROR("regexDetector holds the coordinate expression", -1, -1);
  // Every id the automaton can give must name a translation.
  if (paths > 0) {
    std::unique_ptr<TeraReader> entries = stringScanner.build_reader_owned();
    if (!entries) return ACE_ERROR("stringScanner.build_reader()", -1, -1);
    const char* text;
    uint32_t id;
    long long position;
    int got;
    while ((got = entries->get_line(&text, &id, &position)) != 0) {
      if (got < 0) return ACE_ERROR("entries->get_line(&text, &id, &position)", got, -1);
      // With 5 entries, ids 1 to 4 pass; 0 is the placeholder and 5 lies past the end.
      if (id == 0 || id >= translSources.numEntry)
        return ACE_ERROR("translation id within the tables", static_cast<int>(id), -1);
    }
  }
  detectorOptions = options;
  minValue = min_value;
  maxDist = max_dist;
  numCands = num_cands;
  locations_ = locations ? locations : "";
  return 0;
}
