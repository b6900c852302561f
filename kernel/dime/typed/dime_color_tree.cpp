#include "kernel/dime/typed/dime_color_tree.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <vector>

#include "kernel/ace/ace_btree.h"
#include "kernel/ace/ace_bulk.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/dime/frame/dime_method_kit.h"
#include "kernel/tera/result/tera_result.h"

// --- Reader -------------------------------------------------------------------------------------

DimeColorReader::DimeColorReader(TeraReader* inner, const TeraAuto* dict, int space,
                                 AceReporter* rep)
    : inner_(inner), dict_(dict), space_(space), rep_(AceReporter::of(rep)) {}

int DimeColorReader::get_color_line(const char** text, uint32_t* info, uint32_t* color,
                                    long long* position) {
  const char* string;
  int rc;
  while ((rc = inner_->get_line(&string, info, position)) != 0) {
    if (rc < 0) return rc;
    DimeColor c;
    try {
      c = DimeColor::res_colorname(string, dict_, space_);
    } catch (const AceException&) {
      rep_->printf("%s is not a known color name, skipping.\n", string ? string : "");
      continue;
    }
    *color = (c.word & 0xFFFFFF00u) | DimeColorTree::kFullWeight;
    std::snprintf(text_, sizeof text_, "%d,%d", static_cast<int>(c.word >> 24),
                  static_cast<int>(c.word >> 16 & 0xFF));
    *text = text_;
    return 1;
  }
  return 0;
}

int DimeColorReader::get_line(const char** text, uint32_t* info, long long* position) {
  uint32_t color;
  return get_color_line(text, info, &color, position);
}

// --- Build --------------------------------------------------------------------------------------

namespace {

struct Line {
  uint32_t word;
  uint32_t info;
};

// A list of `count` ids in `bulk`; null after an error line.
AceBulk::List* new_list(AceBulk* bulk, int64_t count) {
  if (count > AceBulk::kMaxCount) return nullptr;
  return bulk->get(static_cast<int32_t>(count));
}

// A map from `n` lists; -1 after an error line.
int build_map(AceIdMap* map, int64_t n, std::vector<AceBulk::List*>* lists) {
  if (n == 0) return 0;
  return map->build(n, lists->data(), nullptr);
}

// Reads every colour line, reporting progress by record; the largest record info in
// *max_info. 0; -1 after an error line when the progress report asks to stop.
int read_color_lines(DimeColorReader* reader, AceReporter* rep, std::vector<Line>* lines,
                     uint32_t* max_info) {
  TimerScope timer("COLOR_READ");
  rep->printf("Building Color Tree\n");
  rep->pscale(-100000, "Reading coordinates");
  const char* text;
  uint32_t info = 0, word = 0, last = 0;
  long long position, records = 1;
  int rc;
  while ((rc = reader->get_color_line(&text, &info, &word, &position)) != 0) {
    if (rc < 0) continue;  // the inner reader reads on after a failed line
    lines->push_back({word, info});
    *max_info = std::max(*max_info, info);
    if (info != last) ++records;
    last = info;
    if (rep->ppset(records, "Reading coordinates") < 0)
      return ACE_ERROR("rep->ppset(records)", -1, -1);
  }
  return 0;
}

// The lines by colour: position k holds line order[k], colours ascending and one colour's
// lines in input order (the line number breaks ties); colour c at positions start[c] ..
// start[c + 1].
struct ColorOrder {
  explicit ColorOrder(const std::vector<Line>& lines_) : lines(lines_) {
    std::vector<uint64_t> keyed(lines.size());
    for (size_t i = 0; i < lines.size(); ++i)
      keyed[i] = static_cast<uint64_t>(lines[i].word >> 8) << 32 | i;
    std::sort(keyed.begin(), keyed.end());
    order.resize(lines.size());
    for (size_t i = 0; i < keyed.size(); ++i) order[i] = static_cast<uint32_t>(keyed[i]);
    for (size_t k = 0; k < order.size(); ++k)
      if (k == 0 || (lines[order[k]].word >> 8) != (lines[order[k - 1]].word >> 8))
        start.push_back(static_cast<uint32_t>(k));
    colors = static_cast<int64_t>(start.size());
    start.push_back(static_cast<uint32_t>(order.size()));
  }
  const Line& at(uint32_t k) const { return lines[order[k]]; }
  // The first line of colour c.
  const Line& first(int64_t c) const { return at(start[static_cast<size_t>(c)]); }
  uint32_t begin(int64_t c) const { return start[static_cast<size_t>(c)]; }
  uint32_t end(int64_t c) const { return start[static_cast<size_t>(c) + 1]; }

  const std::vector<Line>& lines;
  std::vector<uint32_t> order;
  std::vector<uint32_t> start;
  int64_t colors = 0;
};

// Per colour id its (word, info) pairs. 0; -1 after an error line.
int color_pairs(const ColorOrder& by, AceBulk* bulk, std::vector<AceBulk::List*>* pairs) {
  for (int64_t c = 0; c < by.colors; ++c) {
    const uint32_t from = by.begin(c), to = by.end(c);
    AceBulk::List* list = new_list(bulk, 2 * static_cast<int64_t>(to - from));
    if (!list) return ACE_ERROR("bulk.get(pairs)", -1, -1);
    uint32_t* ids = list->ids();
    for (uint32_t k = from; k < to; ++k) {
      *ids++ = by.at(k).word;
      *ids++ = by.at(k).info;
    }
    pairs->push_back(list);
  }
  return 0;
}

// Points: one per distinct (byte 3, byte 2), its cell index in `indexes` and its colour ids
// ascending in `leaves`. 0; -1 after an error line.
int color_points(const ColorOrder& by, AceBulk* bulk, std::vector<int64_t>* indexes,
                 std::vector<AceBulk::List*>* leaves) {
  int max_x = 0, max_y = 0;
  for (int64_t c = 0; c < by.colors; ++c) {
    const uint32_t w = by.first(c).word;
    max_x = std::max(max_x, static_cast<int>(w >> 24));
    max_y = std::max(max_y, static_cast<int>(w >> 16 & 0xFF));
  }
  const int level = DimeCord(max_x, max_y).min_level();
  std::vector<std::pair<int64_t, uint32_t>> cells;  // (cell index, colour id)
  cells.reserve(static_cast<size_t>(by.colors));
  for (int64_t c = 0; c < by.colors; ++c) {
    const uint32_t w = by.first(c).word;
    const DimeCord point(static_cast<int32_t>(w >> 24), static_cast<int32_t>(w >> 16 & 0xFF));
    cells.emplace_back(point.get_index(level), static_cast<uint32_t>(c));
  }
  std::sort(cells.begin(), cells.end());
  for (size_t k = 0; k < cells.size();) {
    size_t end = k;
    while (end < cells.size() && cells[end].first == cells[k].first) ++end;
    AceBulk::List* list = new_list(bulk, static_cast<int64_t>(end - k));
    if (!list) return ACE_ERROR("bulk.get(colour ids)", -1, -1);
    for (size_t j = k; j < end; ++j) list->ids()[j - k] = cells[j].second;
    indexes->push_back(cells[k].first);
    leaves->push_back(list);
    k = end;
  }
  return 0;
}

// Record infos 0 .. the largest seen, each record's entries heaviest first, then in colour id
// order, into `hist`. 0; -1 after an error line.
int color_histogram(const ColorOrder& by, uint32_t max_info, AceBulk* bulk, AceIdMap* hist) {
  // info << 32 | (255 - weight) << 24 | colour id: one sort orders by record, heaviest
  // first, then by colour id. Colour ids are ranks of 24-bit keys, so they fit.
  std::vector<uint64_t> entries;
  entries.reserve(by.lines.size());
  for (int64_t c = 0; c < by.colors; ++c)
    for (uint32_t k = by.begin(c); k < by.end(c); ++k)
      entries.push_back(static_cast<uint64_t>(by.at(k).info) << 32 |
                        static_cast<uint64_t>(0xFF - (by.at(k).word & 0xFF)) << 24 |
                        static_cast<uint64_t>(c));
  std::sort(entries.begin(), entries.end());
  auto info_of = [](uint64_t e) { return static_cast<uint32_t>(e >> 32); };
  auto entry_of = [](uint64_t e) {
    return static_cast<uint32_t>(e & 0xFFFFFF) << 8 |
           (0xFF - static_cast<uint32_t>(e >> 24 & 0xFF));
  };
  // Record infos from the record layer are dense; far sparser ones (a caller's own numbers)
  // go into a map keyed by info rather than an array of 2^32 slots.
  const bool dense = max_info <= 4 * static_cast<uint64_t>(by.lines.size()) + 1024;
  std::vector<AceBulk::List*> per_info(dense ? static_cast<size_t>(max_info) + 1 : 0, nullptr);
  BMap<AceBulk::List*> sparse;
  for (size_t k = 0; k < entries.size();) {
    size_t end = k;
    while (end < entries.size() && info_of(entries[end]) == info_of(entries[k])) ++end;
    AceBulk::List* list = new_list(bulk, static_cast<int64_t>(end - k));
    if (!list) return ACE_ERROR("bulk.get(entries)", -1, -1);
    for (size_t j = k; j < end; ++j) list->ids()[j - k] = entry_of(entries[j]);
    if (dense)
      per_info[info_of(entries[k])] = list;
    else
      *sparse.insert(info_of(entries[k])) = list;
    k = end;
  }
  const int rc = dense
                     ? hist->build(static_cast<int64_t>(per_info.size()), per_info.data(), nullptr)
                     : hist->build(&sparse, nullptr);
  if (rc < 0) return ACE_ERROR("histIndex->make(...)", -1, -1);
  return 0;
}

}  // namespace

int DimeColorTree::make(DimeColorReader* reader, AceReporter* rep, AceAttach*) {
  clean();
  if (!reader) return ACE_ERROR("reader != null", -1, -1);
  rep = AceReporter::of(rep);
  std::vector<Line> lines;
  uint32_t max_info = 0;
  if (read_color_lines(reader, rep, &lines, &max_info) < 0) return -1;
  const ColorOrder by(lines);

  AceBulk bulk(100000);
  std::vector<AceBulk::List*> pairs;
  if (color_pairs(by, &bulk, &pairs) < 0) return -1;
  std::vector<int64_t> indexes;
  std::vector<AceBulk::List*> leaves;
  if (color_points(by, &bulk, &indexes, &leaves) < 0) return -1;
  auto hist = std::make_unique<AceIdMap>();
  if (!lines.empty() && color_histogram(by, max_info, &bulk, hist.get()) < 0) return -1;

  auto info = std::make_unique<AceIdMap>();
  auto quad = std::make_unique<AceIdMap>();
  if (build_map(info.get(), by.colors, &pairs) < 0)
    return ACE_ERROR("infoHandle->make(...)", -1, -1);
  if (build_map(quad.get(), static_cast<int64_t>(leaves.size()), &leaves) < 0)
    return ACE_ERROR("quadHandle->make(...)", -1, -1);
  if (quadTree.make(indexes.data(), static_cast<int>(indexes.size())) < 0)
    return ACE_ERROR("quadTree.make(indexes, count)", -1, -1);
  infoHandle = std::move(info);
  quadHandle = std::move(quad);
  histIndex = std::move(hist);
  reserved = 0;
  return static_cast<int>(indexes.size());
}

int DimeColorTree::clean() {
  histIndex.reset();
  quadHandle.reset();
  infoHandle.reset();
  quadTree.clean();
  return 0;
}

uint32_t DimeColorTree::first_word(uint32_t color_id) const {
  if (!infoHandle) return 0;
  const AceIdMap::Ids pairs = infoHandle->get(color_id);
  return pairs.count > 0 ? pairs.ids[0] : 0;
}

// --- Recall -------------------------------------------------------------------------------------

int DimeColorTree::quality(uint32_t stored, uint32_t query, double divisor, int hit_radius,
                           double lum_factor) {
  const double dx = static_cast<int>(stored >> 24) - static_cast<int>(query >> 24);
  const double dy = static_cast<int>(stored >> 16 & 0xFF) - static_cast<int>(query >> 16 & 0xFF);
  const double dv =
      lum_factor * (static_cast<int>(stored >> 8 & 0xFF) - static_cast<int>(query >> 8 & 0xFF));
  return DimeColor::dist2cred(dx * dx + dy * dy + dv * dv, divisor, hit_radius);
}

int DimeColorTree::recall(TeraResult* result, uint32_t query, double divisor, int hit_radius,
                          int lum_weight) const {
  if (!result) return ACE_ERROR("result != null", -1, -1);
  if (!quadHandle || !infoHandle || quadTree.num_leaves <= 0) return 0;
  // The leaves near the query's two coordinates, walked against the result's own threshold:
  // a leaf's two-coordinate quality bounds the full quality of every pair it holds, and the
  // threshold only rises, so a leaf or subtree the threshold refuses holds no pair the result
  // would keep. The threshold is read, not offered to: the result's record of what it refused
  // stays one of full qualities.
  const int32_t x = static_cast<int32_t>(query >> 24), y = static_cast<int32_t>(query >> 16 & 0xFF);
  const double factor = lum_factor(lum_weight);
  const int rc = quadTree.find_each(
      DimeBox(x, y, x, y), divisor, hit_radius, zero, unit,
      [result](int quality) { return quality >= result->min_value; },
      [&](int64_t position, int) {
        const AceIdMap::Ids ids = quadHandle->get(static_cast<uint32_t>(position));
        for (int i = 0; i < ids.count; ++i) {
          const AceIdMap::Ids pairs = infoHandle->get(ids.ids[i]);
          if (pairs.count < 2) continue;
          // Every pair of a colour has the same top 24 bits: one quality and one text for all.
          const int q = quality(pairs.ids[0], query, divisor, hit_radius, factor);
          if (!result->accept(q)) continue;
          const char* text = DimeColor(pairs.ids[0]).print(&result->arena.arena, space);
          for (int k = 0; k + 1 < pairs.count; k += 2)
            result->add(q, new TeraCand(pairs.ids[k + 1], text));
        }
      });
  if (rc < 0) return ACE_ERROR("quadTree.find_each(...)", -1, -1);
  return 0;
}

int DimeColorTree::evaluate(const HistEntry* entries, int count, TeraResult* result, int model) {
  if (!result) return ACE_ERROR("result != null", -1, -1);
  double sum = 0, weights = 0;
  uint32_t current = 0;
  bool open = false;
  auto offer = [&] {
    if (!open) return;
    const double score = model != 0 ? sum : (weights > 0 ? sum / weights : 0);
    if (score > 0) {
      const int q = score >= 255 ? 255 : static_cast<int>(score);
      if (result->accept(q)) result->add(q, new TeraCand(current, nullptr));
    }
  };
  for (int i = 0; i < count && entries[i].info != 0xFFFFFFFFu; ++i) {
    if (!open || entries[i].info != current) {
      offer();
      current = entries[i].info;
      sum = weights = 0;
      open = true;
    }
    sum += entries[i].quality * (entries[i].weight / 255.0);
    weights += entries[i].weight / 255.0;
  }
  offer();
  return 0;
}

// --- File block ---------------------------------------------------------------------------------

int DimeColorTree::save(AceFile* file) const {
  if (file->put_magic(kMagic) < 0) return ACE_ERROR("file->put_magic(\"CTRE1\")", -1, -1);
  const int32_t present =
      (infoHandle ? kHasInfo : 0) | (quadHandle ? kHasQuad : 0) | (histIndex ? kHasHist : 0);
  file->put_int(present);
  file->put_int(space);
  file->put_int(reserved);
  if (quadTree.save(file) < 0) return ACE_ERROR("quadTree.save(file)", -1, -1);
  if (infoHandle && infoHandle->save(file) < 0) return ACE_ERROR("infoHandle->save(file)", -1, -1);
  if (quadHandle && quadHandle->save(file) < 0) return ACE_ERROR("quadHandle->save(file)", -1, -1);
  if (histIndex && histIndex->save(file) < 0) return ACE_ERROR("histIndex->save(file)", -1, -1);
  return 0;
}

int DimeColorTree::read(AceFile* file) {
  clean();
  int rc;
  try {
    rc = read_block(file);
  } catch (const AceException&) {
    rc = ACE_ERROR("CTRE1 block within the file", -1, -1);
  }
  if (rc < 0) {
    clean();
    space = 0;
    reserved = 0;
    return -1;
  }
  return 0;
}

int DimeColorTree::read_block(AceFile* file) {
  if (file->get_magic(kMagic) != 0) return ACE_ERROR("file->get_magic(\"CTRE1\")", -1, -1);
  const int32_t present = file->get_int();
  if (present & ~(kHasInfo | kHasQuad | kHasHist)) return ACE_ERROR("presence bits", present, -1);
  const int32_t in_space = file->get_int();
  const int32_t in_reserved = file->get_int();
  if (quadTree.read(file) < 0) return ACE_ERROR("quadTree.read(file)", -1, -1);
  struct Part {
    int32_t bit;
    std::unique_ptr<AceIdMap>* map;
    const char* what;
  };
  const Part parts[] = {{kHasInfo, &infoHandle, "infoHandle->read(file)"},
                        {kHasQuad, &quadHandle, "quadHandle->read(file)"},
                        {kHasHist, &histIndex, "histIndex->read(file)"}};
  for (const Part& part : parts) {
    if (!(present & part.bit)) continue;
    auto map = std::make_unique<AceIdMap>();
    if (map->read_checked(file) < 0) return ACE_ERROR(part.what, -1, -1);
    *part.map = std::move(map);
  }
  space = in_space;
  reserved = in_reserved;
  if (check_loaded() < 0) return ACE_ERROR("colour tree consistent", -1, -1);
  return 0;
}

// Every colour id a map names lies below the colour count, every colour's list holds pairs,
// and leaf p of the tree is the point of every colour that quadHandle lists under p.
int DimeColorTree::check_loaded() const {
  const uint32_t colors = infoHandle ? infoHandle->numKeys : 0;
  for (uint32_t c = 0; c < colors; ++c) {
    const AceIdMap::Ids pairs = infoHandle->get(c);
    if (pairs.count < 2 || pairs.count % 2 != 0)
      return ACE_ERROR("pairs per colour", static_cast<int>(c), -1);
  }
  const uint32_t leaves = quadHandle ? quadHandle->numKeys : 0;
  if (leaves != static_cast<uint32_t>(quadTree.num_leaves))
    return ACE_ERROR("one colour list per leaf", static_cast<int>(leaves), -1);
  const int level = quadTree.depth - 1;
  for (uint32_t p = 0; p < leaves; ++p) {
    const AceIdMap::Ids ids = quadHandle->get(p);
    if (ids.count == 0) return ACE_ERROR("colours of a leaf", static_cast<int>(p), -1);
    for (int i = 0; i < ids.count; ++i) {
      if (ids.ids[i] >= colors)
        return ACE_ERROR("colour id below the count", static_cast<int>(ids.ids[i]), -1);
      const uint32_t w = first_word(ids.ids[i]);
      if (DimeCord(static_cast<int32_t>(w >> 24), static_cast<int32_t>(w >> 16 & 0xFF))
              .get_index(level) != quadTree.leaves[p])
        return ACE_ERROR("leaf at its colours' point", static_cast<int>(p), -1);
    }
  }
  if (histIndex) {
    for (uint32_t slot = 0; slot < histIndex->num_slots(); ++slot) {
      uint32_t key;
      const uint32_t* ids = nullptr;
      const int n = histIndex->get_by_index(slot, &key, &ids);
      for (int i = 0; i < n; ++i)
        if ((ids[i] >> 8) >= colors)
          return ACE_ERROR("histogram colour id below the count", static_cast<int>(key), -1);
    }
  }
  return 0;
}
