/*
 * Indexes points as cell numbers of a quadtree laid over a grid and scores them by distance from a
 * query box. A build reads the strings, settles the grid, sorts the cells and gives them to
 * `qTree`, while `infoHandle` keeps the record lists in the same leaf order; a recall finds leaves
 * first and then resolves them to records. Tree, queries and display share `zeroCord` and
 * `unitCord`, so the grid must not change under a built tree. Points added later live in an
 * optional extension, which is set up with the tree's depth and leaf count and goes when the tree
 * is cleaned.
 */
#include "kernel/dime/geo/dime_quadtree_method.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numeric>
#include <set>
#include <tuple>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_bigtree.h"
#include "kernel/ace/ace_bulk.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/ace/ace_option.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dime/frame/dime_method_frame.h"
#include "kernel/dime/frame/dime_method_kit.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/store/tera_reader.h"

namespace {

DastBaseMethod* create_method() {
  return new DimeQuadTreeMethod();
}

DimeMethodRegistration registration(DimeQuadTreeMethod::kMagic, DimeQuadTreeMethod::kName,
                                    &create_method, nullptr, &DimeQuadTreeMethod::get_parser,
                                    &DimeQuadTreeRecallOptions::get_parser);

// A function-local static that starts as null can be set from any static initialiser, whatever the
// order in which source files are initialised.
DimeQuadTreeMethodExt::Factory& ext_factory() {
  static DimeQuadTreeMethodExt::Factory factory = nullptr;
  return factory;
}

}  // namespace

// Referring to this function makes a linker take this object out of a static library, and the
// registration above comes with it.
int DimeQuadTreeMethod_init() {
  return 1;
}

void DimeQuadTreeMethodExt::set_factory(Factory factory) {
  ext_factory() = factory;
}
DimeQuadTreeMethodExt::Factory DimeQuadTreeMethodExt::factory() {
  return ext_factory();
}

DimeQuadTreeMethod::~DimeQuadTreeMethod() {
  // `extension` is an owning raw pointer, so whoever replaces or drops it has to delete the old
  // object, as `clean` and `instant_extend` do.
  delete extension;
}

AceOptionsParser* DimeQuadTreeMethod::get_parser() {
  static const std::unique_ptr<AceOptionsParser> parser = [] {
    auto made = std::make_unique<AceOptionsParser>();
    // A unit is deduced from the data only when it is 0. With the default of 100 that has to be
    // asked for, for example with "-xunit 0 -yunit 0".
    made->add_int_option("xunit", 100, "x grid size in standard co-ordinates");
    made->add_int_option("yunit", 100, "y grid size in standard co-ordinates");
    // For the four limits 0 means not given: `analyze_grid` then takes the smallest or largest
    // value of the data. A real limit of 0 can't be told from an absent one.
    made->add_int_option("min_xcoord", 0,
                         "The minimal x coordinate\nautomatically deducted from minimal values "
                         "during initial build");
    made->add_int_option("min_ycoord", 0,
                         "The minimal y coordinate\nautomatically deducted from minimal values "
                         "during initial build");
    made->add_int_option("max_xcoord", 0,
                         "The maximal x coordinate\nautomatically deducted from maximal values "
                         "during initial build");
    made->add_int_option("max_ycoord", 0,
                         "The maximal y coordinate\nautomatically deducted from maximal values "
                         "during initial build");
    return made;
  }();
  return parser.get();
}

// --- Queries ------------------------------------------------------------------------------------

QuadQuery::QuadQuery(const DimeQuadTreeRecallOptions::QuadHit& hit, const DimeBox& raw,
                     const DimeCord& zero_cord, const DimeCord& unit_cord)
    : sigma(DimeCord::half_dist_sigma(hit.half_dist)),
      hit_circle(hit.hit_circle),
      box(raw),
      unit(unit_cord),
      zero(zero_cord) {
  // The box is brought to grid units once, here, so that each later comparison has to convert only
  // its candidate. `zero` and `unit` are already set when the body runs.
  box.normalize(zero, unit);
}

// Candidate and box must go through the same `normalize`, or their distance would mix raw and grid
// units. The result is a squared distance: `compare` passes it on as such, `display` takes the
// root.
int64_t QuadQuery::separation(const char* candidate) const {
  DimeBox other(candidate);
  other.normalize(zero, unit);
  other.boxify();
  return other.sep_sqrd(box);
}

int QuadQuery::compare(const char* candidate) const {
  if (!candidate || !*candidate) return 0;
  return DimeCord::dist2cred(static_cast<double>(separation(candidate)), sigma, hit_circle);
}

const char* QuadQuery::display(const char* candidate, AceAttach* arena) const {
  if (!candidate || !*candidate) return nullptr;
  // This marker is not a point, so it gets an empty text instead of a distance; null is kept for a
  // candidate that is missing or empty.
  if (std::strcmp(candidate, "-BLANK-") == 0) return arena->attach("");
  char buffer[64];
  const int n = std::snprintf(buffer, sizeof buffer, "%.2f",
                              std::sqrt(static_cast<double>(separation(candidate))));
  return arena->attach(buffer, n);
}

// --- Configuration ------------------------------------------------------------------------------

int DimeQuadTreeMethod::parse_options(const char* text) {
  // The values are not checked here, because a unit of 0 is a valid request to deduce it. `make`
  // refuses a unit that is still 0 or negative once the data has been seen.
  return dime_parse_options(
      get_parser(), text, AceReporter::use_default(), "parser->parse(config_string, rep)",
      [this](AceOptionsParser* p) {
        unitCord = {p->get_int_value("xunit"), p->get_int_value("yunit")};
        zeroCord = {p->get_int_value("min_xcoord"), p->get_int_value("min_ycoord")};
        maxCord = {p->get_int_value("max_xcoord"), p->get_int_value("max_ycoord")};
        return 0;
      });
}

// The new grid reaches queries and display at once, but the leaves keep the cell numbers of the
// old one, so a `make` has to follow before the next recall.
int DimeQuadTreeMethod::configure_build_options(const char* options, const TeraMap*) {
  if (parse_options(options) < 0) return ACE_ERROR("parse_options(config_string)", -1, -1);
  return 0;
}

int DimeQuadTreeMethod::configure_recall_options(const char* options) {
  if (recallOpts.parse_options(options) < 0)
    return ACE_ERROR("recallOpts.parse_options(options)", -1, -1);
  return 0;
}

// Takes over the recall settings and the stored int, but not the grid: that belongs to the tree
// built with it, and another method's grid would misplace this tree's leaves.
int DimeQuadTreeMethod::reconfigure(const DastBaseMethod* other) {
  const auto* config_method = dynamic_cast<const DimeQuadTreeMethod*>(other);
  if (!config_method)
    return ACE_ERROR("config_method = dynamic_cast<const DimeQuadTreeMethod*> (method)", -1, -1);
  if (recallOpts.configure(&config_method->recallOpts) < 0)
    return ACE_ERROR("recallOpts.configure(&config_method->recallOpts)", -1, -1);
  stored_ = config_method->stored_;
  return 0;
}

// --- Building -----------------------------------------------------------------------------------

int DimeQuadTreeMethod::analyze_grid(const int32_t* values, int count, int32_t* unit, int32_t* min,
                                     int32_t* max, AceReporter* rep) {
  // With no values the grid stays as given. `make` ignores this result, so an empty field still
  // builds if its units are positive.
  if (count <= 0) return -1;
  rep = AceReporter::of(rep);
  *min = *min == 0 ? values[0] : std::min(*min, values[0]);
  *max = *max == 0 ? values[count - 1] : std::max(*max, values[count - 1]);
  // Needs ascending values without duplicates, which the sets in `make` provide: a repeated value
  // would give a gap of 0 and a division by zero below. A single value leaves the gap at
  // `kMaxGap`.
  int64_t gap = kMaxGap;
  // For 0, 300, 500 the steps are 300 and 200, so the gap becomes 200. The 64-bit difference keeps
  // two values at opposite ends of the int32 range from overflowing.
  for (int i = 1; i < count; ++i)
    gap = std::min<int64_t>(gap, static_cast<int64_t>(values[i]) - values[i - 1]);
  // A given unit wins, even a negative one, which `make` then refuses. The limits are already
  // widened to the data at this point, so they hold for a given unit too.
  if (*unit != 0) return 0;
  int not_multiples = 0;
  for (int i = 0; i < count; ++i) {
    // Two nearly equal keys in widely spread data make the gap tiny and the grid huge; such a grid
    // is refused as soon as one value lies `kMaxCells` or more steps from the minimum.
    if ((static_cast<int64_t>(values[i]) - *min) / gap >= kMaxCells) {
      rep->printf("ERROR:Keys and grid don't seem to work here\n");
      return -1;
    }
    // The values themselves, not their distance from the minimum.
    if (values[i] % gap != 0) ++not_multiples;
  }
  // Only a warning: with 0, 300, 500 and a gap of 200, the keys 300 and 500 are counted, and the
  // build still uses 200.
  if (not_multiples > 0)
    rep->ev_wprintf("Chose %d as grid size, but %d keys are not multiples of it\n",
                    static_cast<int>(gap), not_multiples);
  *unit = static_cast<int32_t>(gap);
  return 0;
}

int DimeQuadTreeMethod::make(TeraReader* reader, int type, AceReporter* rep, const char*) {
  // The old index goes before anything is checked, so it is lost even when the reader is null or
  // the build fails later.
  clean();
  if (!reader) return ACE_ERROR("reader != null", -1, -1);
  rep = AceReporter::of(rep);
  AceBulk bulk(100000);
  AceBigTree<AceBulk::List*> texts;
  {
    TimerScope timer("QUAD_READ");
    rep->pscale(-100000, "Reading coordinates");
    const char* text;
    uint32_t info;
    long long position;
    long long num_strings = 0;
    int rc;
    // A positive result is a line, 0 the end of the input and a negative one a read failure, which
    // ends the build.
    while ((rc = reader->get_line(&text, &info, &position)) != 0) {
      if (rc < 0) return ACE_ERROR("reader->get_line(&text, &info, &position)", -1, -1);
      if (!text || !*text) continue;
      // Equal texts meet in one entry, so its list gathers the records of all of them and the text
      // is turned into a point only once.
      AceBulk::List** list = texts.insert(text);
      if (!list || !bulk.inc(list, info)) return ACE_ERROR("bulk.inc(list, info)", -1, -1);
      // A negative answer from the progress report ends the build like any other failure.
      if (rep->ppset(++num_strings, "Reading coordinates") < 0)
        return ACE_ERROR("rep->ppset(num_strings)", -1, -1);
    }
  }
  std::vector<DimeCord> points;
  std::vector<AceBulk::List*> lists;
  std::set<int32_t> xs, ys;
  // `points` and `lists` grow together, so position i in both belongs to the same text. The two
  // sets supply the sorted distinct values of each axis that `analyze_grid` needs.
  texts.action([&](const char* text, AceBulk::List** list) -> long long {
    if (!*list) return 0;
    points.emplace_back(text, 10);
    lists.push_back(*list);
    xs.insert(points.back().x);
    ys.insert(points.back().y);
    return 0;
  });

  // The grid is worked out on copies, so a build that fails leaves the configured values as they
  // were.
  DimeCord unit = unitCord, zero = zeroCord, max = maxCord;
  const std::vector<int32_t> xv(xs.begin(), xs.end()), yv(ys.begin(), ys.end());
  // The build goes on whatever one axis gives: a unit that stays 0 is refused below.
  (void)analyze_grid(xv.data(), static_cast<int>(xv.size()), &unit.x, &zero.x, &max.x, rep);
  (void)analyze_grid(yv.data(), static_cast<int>(yv.size()), &unit.y, &zero.y, &max.y, rep);
  if (unit.x <= 0 || unit.y <= 0) {
    rep->ev_wprintf("Grid sizes must be positive but grid is only of size %i x %i", unit.x, unit.y);
    return -1;
  }
  rep->printf("Choosing %d,%d as grid size\n", unit.x, unit.y);
  rep->printf("Choosing %d,%d as minimal x,y coordinates\n", zero.x, zero.y);
  rep->printf("Choosing %d,%d as maximal x,y coordinates\n", max.x, max.y);
  // A given minimum above the data, or a grid of more than 2^31 cells a side, would put points
  // outside the cells an index can hold.
  for (const auto& [lo, hi, u] :
       {std::tuple{zero.x, max.x, unit.x}, std::tuple{zero.y, max.y, unit.y}})
    if (hi < lo || (static_cast<int64_t>(hi) - lo) / u > INT32_MAX) {
      rep->ev_wprintf("Grid from %d to %d in steps of %d does not fit a cell index\n", lo, hi, u);
      return -1;
    }
  // `top` is the maximum in grid units, and its level becomes the leaf level for all points. Cell
  // numbers can be sorted and compared only if they were all taken on one level.
  DimeCord top = max;
  top.normalize(zero, unit);
  const int level = top.min_level();

  const int n = static_cast<int>(points.size());
  std::vector<int64_t> cells(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    DimeCord p = points[static_cast<size_t>(i)];
    p.normalize(zero, unit);
    cells[static_cast<size_t>(i)] = p.get_index(level);
  }
  // Positions are sorted instead of cells, so that one order can rearrange both arrays. Cells 7,
  // 2, 5 give the order 1, 2, 0, hence indexes 2, 5, 7 with the lists of texts 1, 2, 0. Different
  // texts that fall into one cell stay separate entries, in the order they were read from `texts`.
  std::vector<int> order(static_cast<size_t>(n));
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    return cells[static_cast<size_t>(a)] < cells[static_cast<size_t>(b)];
  });
  std::vector<int64_t> indexes(static_cast<size_t>(n));
  std::vector<AceBulk::List*> sorted(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    indexes[static_cast<size_t>(i)] = cells[static_cast<size_t>(order[static_cast<size_t>(i)])];
    sorted[static_cast<size_t>(i)] = lists[static_cast<size_t>(order[static_cast<size_t>(i)])];
  }
  // The lists go in leaf order, so leaf p of the tree and list p of the map belong together.
  // Lookups and display rely on this.
  auto hits = std::make_unique<AceIdMap>();
  if (n > 0 && hits->build(n, sorted.data(), rep) < 0)
    return ACE_ERROR("infoHandle.make(arg.curIndex, arg.infoArray, 0, rep)", -1, -1);
  if (n > 0 && (type & IN_INDEX_STORAGE) && hits->build_reverse() < 0)
    return ACE_ERROR("infoHandle.build_reverse()", -1, -1);
  if (qTree.make(indexes.data(), n) < 0)
    return ACE_ERROR("qTree.make(arg.indexArray, arg.curIndex)", -1, -1);
  // Taken over only now, so a failed build leaves the method as after `clean`.
  unitCord = unit;
  zeroCord = zero;
  // `maxCord` changes its unit here: configured in raw coordinates, it holds grid units once the
  // tree is built. `add_instant_item` compares it with points in grid units.
  maxCord = top;
  infoHandle = std::move(hits);
  return 0;
}

// Drops what a build or an instant extension made and keeps the grid and the recall settings;
// `reset` clears those as well.
int DimeQuadTreeMethod::clean() {
  qTree.clean();
  infoHandle.reset();
  delete extension;
  extension = nullptr;
  instant_enabled_ = false;
  return 0;
}

// --- Lookups ------------------------------------------------------------------------------------

TeraQuery* DimeQuadTreeMethod::make_query(const DimeQuadTreeRecallOptions::QuadHit& hit,
                                          const char* query) const {
  return new QuadQuery(hit, DimeBox(query ? query : ""), zeroCord, unitCord);
}

TeraResult* DimeQuadTreeMethod::scan(const char* query, DastOptions::Call call, AceReporter*) {
  // The call's settings once: a geo level set meanwhile does not split one recall.
  const DimeQuadTreeRecallOptions::QuadHit hit = recallOpts.get_quad_hit(call);
  const double sigma_val = DimeCord::half_dist_sigma(hit.half_dist);
  const DimeRecallOptions& common = recallOpts.primaryOptions;
  const char* text = query ? query : "";
  auto result = std::make_unique<TeraResult>(text, common.min_value, common.num_cands,
                                             common.max_dist, nullptr);
  const DimeBox target(text);
  // The tree, the extension and the query added to the result all get the same `hit`, so the
  // search and later scoring agree on sigma and hit circle.
  if (qTree.find(result.get(), target, sigma_val, hit.hit_circle, zeroCord, unitCord) < 0)
    return ACE_ERROR("qTree.find(result, target, sigma_val, hit->hitCircle, zeroCord, unitCord)",
                     -1, nullptr);
  result->add_query(make_query(hit, text), 0);
  // This has to come before the extension is searched: `infoHandle` has lists only for the leaves
  // of the build, so hits of added points must not be resolved through it.
  if (infoHandle && qTree.num_leaves > 0 && result->resolve(infoHandle.get(), nullptr) < 0)
    return ACE_ERROR("result->resolve(infoHandle)", -1, nullptr);
  if (instant_enabled_ && extension &&
      extension->find(result.get(), target, sigma_val, hit.hit_circle, zeroCord, unitCord) < 0)
    return ACE_ERROR("instExt->find(result, target, sigma_val, hit->hitCircle, zeroCord, unitCord)",
                     -1, nullptr);
  return result.release();
}

// Null has two meanings here: a free search, which this index does not answer and which is no
// error, and a failed scan, for which a failure is reported first.
TeraScanGraphHandle DimeQuadTreeMethod::lookup(const char* query, DastOptions::Call call,
                                               AceReporter* rep) {
  if (dime_is_free_search(call)) return nullptr;
  TeraResult* result = scan(query, call, rep);
  if (!result) {
    dime_report_failure("result = scan(query, mode, rep)");
    return nullptr;
  }
  return TeraScanGraphHandle::adopt(dime_result_graph(result, query ? query : ""));
}

// Needs the grid but no tree, so it also works before a build. The settings of the call mode are
// taken now, and a level changed later does not affect this query.
TeraQueryRef DimeQuadTreeMethod::eval(DastOptions::Call call, const char* query, AceReporter*) {
  return TeraQueryRef::adopt(make_query(recallOpts.get_quad_hit(call), query));
}

// --- Accessors ----------------------------------------------------------------------------------

char* DimeQuadTreeMethod::print_cell(DimeCord cell, AceAttach* arena) const {
  // `cell` is passed by value, so scaling it back to raw coordinates leaves the caller's copy
  // alone. The printed point is a grid position, not the text that was stored.
  cell.scale(zeroCord, unitCord);
  return cell.print(arena);
}

const char* DimeQuadTreeMethod::show(uint32_t id, AceAttach* arena) const {
  // Record ids from `first_base_id` on belong to the extension, lower ones to the tree. An added
  // record unknown to the extension gives null and is not looked for in the tree.
  if (instant_enabled_ && extension && id >= extension->first_base_id()) {
    DimeCord cell;
    return extension->point_of(id, &cell) ? print_cell(cell, arena) : nullptr;
  }
  if (!infoHandle || qTree.num_leaves == 0) return nullptr;
  const uint32_t p = infoHandle->get_index(id);
  // The map answers `kNone` for an id it does not know; the second test keeps any other number
  // inside the leaf array.
  if (p == AceIdMap::kNone || p >= static_cast<uint32_t>(qTree.num_leaves)) return nullptr;
  DimeCord cell;
  cell.set(qTree.leaves[p]);
  return print_cell(cell, arena);
}

int DimeQuadTreeMethod::get_items(uint32_t id, uint32_t** items, AceAttach* arena) {
  if (instant_enabled_ && extension && id >= extension->first_base_id()) {
    const int n = extension->get_items(id, items, arena);
    // An added record without items gives -1, the same answer as an unknown record of the tree.
    return n > 0 ? n : -1;
  }
  if (!infoHandle || qTree.num_leaves == 0) return -1;
  const uint32_t p = infoHandle->get_index(id);
  if (p == AceIdMap::kNone || p >= static_cast<uint32_t>(qTree.num_leaves)) return -1;
  // A record of the tree has one item, the number of its leaf, which `get_item` takes back.
  return dime_one_item(p, items, arena);
}

int DimeQuadTreeMethod::get_num_items() {
  int n = qTree.num_leaves;
  if (instant_enabled_ && extension) n += extension->get_num_items();
  return n;
}

// Item numbers run through the leaves first and then through the added points: with 1000 leaves,
// item 1003 is point 3 of the extension. A number with the top bit set is negative as an int32 and
// gives an empty text, while one past the end gives null.
const char* DimeQuadTreeMethod::get_item(uint32_t item, AceAttach* arena) {
  if (static_cast<int32_t>(item) < 0) return arena->attach("");
  DimeCord cell;
  if (item < static_cast<uint32_t>(qTree.num_leaves)) {
    cell.set(qTree.leaves[item]);
    return print_cell(cell, arena);
  }
  if (instant_enabled_ && extension && extension->point_at(item - qTree.num_leaves, &cell))
    return print_cell(cell, arena);
  return nullptr;
}

// --- Instant update -----------------------------------------------------------------------------

int DimeQuadTreeMethod::instant_extend(AceFileMapMem* mem, unsigned int first_base_id,
                                       unsigned int type) {
  const DimeQuadTreeMethodExt::Factory factory = DimeQuadTreeMethodExt::factory();
  if (!factory) return ACE_ERROR("DimeQuadTreeMethodExt::factory()", -1, -1);
  const bool indexed = (type & SCANNABLE) != 0;
  // The leaf count, first record id and depth tell the extension where its own numbering starts
  // and which level to use. Without SCANNABLE they are all 0.
  const DimeQuadTreeMethodExt::Setup setup{
      mem, indexed ? static_cast<uint32_t>(qTree.num_leaves) : 0u, indexed ? first_base_id : 0u,
      indexed && (type & IN_INDEX_STORAGE) != 0, indexed ? qTree.depth : 0};
  DimeQuadTreeMethodExt* made = factory(setup);
  if (!made) return ACE_ERROR("instExt = factory(setup)", -1, -1);
  // The old extension goes only after the new one exists, so a failing factory leaves the method
  // as it was. `instant_enabled_` is not touched here, and lookups ignore the extension until it
  // is set.
  delete extension;
  extension = made;
  return 0;
}

int DimeQuadTreeMethod::instant_ext_load() {
  if (!extension) return 0;
  if (extension->load() < 0) {
    // Pointer and flag are cleared together, so after a failed load the method goes on with the
    // built tree alone. Having no extension at all is not an error.
    delete extension;
    extension = nullptr;
    instant_enabled_ = false;
    return ACE_ERROR("instExt->load()", -1, -1);
  }
  return 0;
}

int DimeQuadTreeMethod::add_instant_item(unsigned int id, const char* text, AceReporter* rep) {
  rep = AceReporter::of(rep);
  if (!extension) return ACE_ERROR("instExt != null", -1, -1);
  DimeCord p(text, 10);
  p.normalize(zeroCord, unitCord);
  // The grid is fixed by the build, so a point outside it can't be added without a new `make`.
  // Both sides are in grid units here, with the minimum at 0.
  if (p.x < 0 || p.y < 0 || p.x > maxCord.x || p.y > maxCord.y) {
    rep->ev_wprintf("Coordinate (%i,%i) lies outside of grid: min=(%i,%i), max=(%i,%i)\n", p.x, p.y,
                    zeroCord.x, zeroCord.y, maxCord.x, maxCord.y);
    return -1;
  }
  try {
    // `depth - 1` is the leaf level, so added points get their cell numbers on the same level as
    // the built leaves.
    if (extension->append_item(id, p.get_index(qTree.depth - 1)) < 0)
      return ACE_ERROR("instExt->append_item(id, index)", -1, -1);
  } catch (const AceException& e) {
    AceAttach text_arena;
    rep->printf("%s\n", e.what(&text_arena));
    return -1;
  }
  return static_cast<int>(id);
}

// --- File block ---------------------------------------------------------------------------------

int DimeQuadTreeMethod::save(AceFile* file) const {
  // `read_block` takes the fields in exactly this order. The hit map is written for an empty tree
  // too, because the reader expects one in every case.
  file->mem_open("QuadTree Method");
  file->put_int(stored_);
  zeroCord.save(file);
  maxCord.save(file);
  unitCord.save(file);
  if (qTree.save(file) < 0) return ACE_ERROR("qTree.save(file)", -1, -1);
  if (dime_save_hits(file, infoHandle.get()) < 0) return ACE_ERROR("infoHandle.save(file)", -1, -1);
  if (recallOpts.save(file) < 0) return ACE_ERROR("recallOpts.save(file)", -1, -1);
  file->mem_close();
  return 0;
}

void DimeQuadTreeMethod::reset() {
  clean();
  stored_ = 0;
  recallOpts = DimeQuadTreeRecallOptions();
  unitCord = {100, 100};
  zeroCord = {};
  maxCord = {};
}

int DimeQuadTreeMethod::read(AceFile* file) {
  return dime_read_or_reset(
      "QUADM block within the file", [this] { reset(); },
      [this, file] { return read_block(file); });
}

// The values are read into locals and taken over at the end, but `qTree` is filled in place. A
// failure after that leaves a half-loaded method, which the reset handed over in `read` has to
// clear.
int DimeQuadTreeMethod::read_block(AceFile* file) {
  const int32_t stored = file->get_int();
  DimeCord zero, max, unit;
  zero.read(file);
  max.read(file);
  unit.read(file);
  if (unit.x <= 0 || unit.y <= 0) return ACE_ERROR("grid units positive", -1, -1);
  // The saved maximum is in grid units counted from the minimum, so 0 is the lowest possible
  // value.
  if (max.x < 0 || max.y < 0) return ACE_ERROR("grid maximum not negative", -1, -1);
  if (qTree.read(file) < 0) return ACE_ERROR("qTree.read(file)", -1, -1);
  // Added points are placed on the leaf level, so the maximum must fit the tree's depth.
  if (qTree.num_leaves > 0 && max.min_level() != qTree.depth - 1)
    return ACE_ERROR("grid maximum on the tree's leaf level", max.min_level(), -1);
  auto hits = std::make_unique<AceIdMap>();
  if (hits->read_checked(file) < 0) return ACE_ERROR("infoHandle.read(file)", -1, -1);
  // Leaf numbers are used directly as list numbers, so unequal counts would resolve hits to the
  // wrong records or to none.
  if (static_cast<int64_t>(hits->numKeys) != qTree.num_leaves)
    return ACE_ERROR("one hit list per leaf", static_cast<int>(hits->numKeys), -1);
  DimeQuadTreeRecallOptions opts;
  if (opts.read(file) < 0) return ACE_ERROR("recallOpts.read(file)", -1, -1);
  stored_ = stored;
  zeroCord = zero;
  maxCord = max;
  unitCord = unit;
  if (qTree.num_leaves > 0) infoHandle = std::move(hits);
  recallOpts = opts;
  return 0;
}
