/*
 * Builds, searches, saves and loads an exact-match index over 128-bit identifiers. make reads the
 * input twice, first to count records, then to fill valueArray at the dense positions denseArray
 * hands out; with the sorted flag it also fills sortArray for a binary search in scan. lookup
 * turns the result of scan into a graph, while show goes from record id to text. Values added
 * after the build live in an extension, which scan and show consult only while instant_enabled_ is
 * set.
 */
#include "kernel/dime/typed/dime_uuid_method.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/ace/ace_option.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dime/frame/dime_method_frame.h"
#include "kernel/dime/frame/dime_method_kit.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/store/tera_reader.h"

namespace {

DastBaseMethod* create_method() {
  return new DimeUuidMethod();
}

DimeMethodRegistration registration(DimeUuidMethod::kMagic, DimeUuidMethod::kName, &create_method,
                                    nullptr, &DimeUuidMethod::get_parser,
                                    &DimeUuidRecallOptions::get_parser);

DimeUuidMethodExt::Factory& ext_factory() {
  static DimeUuidMethodExt::Factory factory = nullptr;
  return factory;
}

}  // namespace

int DimeUuidMethod_init() {
  return 1;
}

void DimeUuidMethodExt::set_factory(Factory factory) {
  ext_factory() = factory;
}
DimeUuidMethodExt::Factory DimeUuidMethodExt::factory() {
  return ext_factory();
}

// --- Configuration ------------------------------------------------------------------------------

DimeUuidMethod::~DimeUuidMethod() {
  clean();
}

AceOptionsParser* DimeUuidMethod::get_parser() {
  static const std::unique_ptr<AceOptionsParser> parser = [] {
    auto made = std::make_unique<AceOptionsParser>();
    made->add_flag_option("sorted", "Build a sorted array for fast search");
    made->add_flag_option("skip_invalid", "Skip invalid UUID entries during build");
    return made;
  }();
  return parser.get();
}

// Flags are collected in a local and merged only after a successful parse, so a bad option string
// changes nothing. The merge is an OR: with kSorted (1) already set, a later "skip_invalid" (2)
// gives 3, and leaving an option out does not clear it.
int DimeUuidMethod::configure_build_options(const char* options, const TeraMap*) {
  int32_t bits = 0;
  if (dime_parse_options(get_parser(), options, AceReporter::use_default(),
                         "parser->parse(config_string, rep)", [&](AceOptionsParser* p) {
                           if (p->get_bool_value("sorted")) bits |= kSorted;
                           if (p->get_bool_value("skip_invalid")) bits |= kSkipInvalid;
                           return 0;
                         }) < 0)
    return -1;
  flags_ |= bits;
  return 0;
}

int DimeUuidMethod::configure_recall_options(const char* options) {
  if (recallOpts.apply(options, AceReporter::use_default()) < 0)
    return ACE_ERROR("recallOpts.apply(options)", -1, -1);
  return 0;
}

// clean runs before the type check, so on failure the arrays and the extension are already gone
// while the method's own settings remain. Success copies settings, not entries.
int DimeUuidMethod::reconfigure(const DastBaseMethod* other) {
  clean();
  const auto* config_method = dynamic_cast<const DimeUuidMethod*>(other);
  if (!config_method)
    return ACE_ERROR("config_method = dynamic_cast<const DimeUuidMethod*>(other)", -1, -1);
  recallOpts = config_method->recallOpts;
  storedWord = config_method->storedWord;
  flags_ = config_method->flags_;
  return 0;
}

// Leaves flags_, the recall options and the extension alone, so make can start from it and fall
// back to it on each failure.
void DimeUuidMethod::drop_entries() {
  denseArray.clean();
  valueArray.reset();
  sortArray.reset();
  numEntries = 0;
}

// Options and flags survive, so a later make still honours them. The pointer is nulled after the
// delete because the destructor calls this again.
int DimeUuidMethod::clean() {
  drop_entries();
  delete extension;
  extension = nullptr;
  instant_enabled_ = false;
  return 0;
}

// --- Building -----------------------------------------------------------------------------------

int DimeUuidMethod::make(TeraReader* reader, int, AceReporter* rep, const char*) {
  if (!reader) return ACE_ERROR("reader != null", -1, -1);
  rep = AceReporter::of(rep);
  drop_entries();
  // A position of a record without a value would hold the all-zero value and so be found by
  // the nil UUID: every position stands for a record with a value.
  denseArray.set_gapless();
  const bool skip = (flags_ & kSkipInvalid) != 0;
  rep->pscale(100, "Uuid Method");
  rep->psect(20, "Counting values");
  rep->pscale(reader->get_estimate(), "Counting values");
  const char* text;
  uint32_t info;
  long long position = 0;
  int rc;
  Uuid value;
  // Both passes skip the same lines: empty ones, and with skip_invalid those that do not
  // parse, so such a record gets no position that would read as the nil UUID.
  while ((rc = reader->get_line(&text, &info, &position)) > 0) {
    if (!text || !*text) continue;
    if (skip && value.init(text, true) < 0) continue;
    if (denseArray.in_order_count(info) < 0) {
      drop_entries();
      return ACE_ERROR("denseArray.in_order_count(info)", -1, -1);
    }
    rep->ppset(position, "Counting values");
  }
  if (rc < 0) {
    drop_entries();
    return ACE_ERROR("reader->get_line(&text, &info, &position)", -1, -1);
  }
  const int n = denseArray.prepare();
  rep->pstop("Counting values");
  if (n < 0) {
    drop_entries();
    return ACE_ERROR("numEntries = denseArray.prepare()", -1, -1);
  }
  // Set before the values are filled in, so each failure below has to go through drop_entries, or
  // scan would search a half-filled array.
  numEntries = static_cast<uint32_t>(n);
  valueArray.allocate(n, true);
  if (reader->rewind() < 0) {
    drop_entries();
    return ACE_ERROR("reader->rewind()", -1, -1);
  }
  rep->psect(80, "Filling value array");
  rep->pscale(position, "Filling value array");
  while ((rc = reader->get_line(&text, &info, &position)) > 0) {
    if (!text || !*text) continue;
    if (value.init(text) < 0) {
      if (skip) continue;
      drop_entries();
      return ACE_ERROR("uuid.init(string)", -1, -1);
    }
    const int p = denseArray.in_order_insert(info);
    // valueArray was sized for n entries by the first pass, so a position outside 0 to n - 1 must
    // stop the build before the write below.
    if (p < 0 || p >= n) {
      drop_entries();
      return ACE_ERROR("denseArray.in_order_insert(info)", p, -1);
    }
    valueArray[p] = value;
    rep->ppset(position, "Filling value array");
  }
  if (rc < 0 || denseArray.finish() < 0) {
    drop_entries();
    return ACE_ERROR("denseArray.finish()", -1, -1);
  }
  rep->pstop("Filling value array");
  if (flags_ & kSorted) {
    rep->psect(100, "Creating sorted array");
    // Sorting the values beside their positions keeps the comparisons in one cache-friendly
    // array instead of a random read of the value array for each.
    std::vector<std::pair<Uuid, uint32_t>> pairs(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
      pairs[static_cast<size_t>(i)] = {valueArray[i], static_cast<uint32_t>(i)};
    std::sort(pairs.begin(), pairs.end(),
              [](const auto& a, const auto& b) { return a.first.less(b.first); });
    // Each slot holds a position, not a value: values C, A, B at positions 0, 1, 2 give the order
    // 1, 2, 0.
    uint32_t* order = sortArray.allocate(n);
    for (int i = 0; i < n; ++i) order[i] = pairs[static_cast<size_t>(i)].second;
    rep->pstop("Creating sorted array");
  }
  rep->pset(100, "Finished");
  return n;
}

// --- Lookups ------------------------------------------------------------------------------------

TeraResult* DimeUuidMethod::scan(const char* query) const {
  if (!query || !*query) return nullptr;
  Uuid value;
  if (value.init(query) < 0) return new TeraResult(query, 255, kMaxCands, 0, nullptr);
  auto* result = new TeraResult(query, 255, kMaxCands, 0, new UuidQuery(value));
  // Every hit holds the same value, so the text is made once, with the arena of the result, and
  // passed to all candidates and to the extension.
  const char* text = value.show(recallOpts.capital, recallOpts.no_sep, &result->arena.arena);
  auto add = [&](uint32_t p) {
    const uint32_t info = denseArray.get_orig(static_cast<int>(p));
    if (info != static_cast<uint32_t>(-1)) result->add(255, new TeraCand(info, text));
  };
  if (sortArray && numEntries > 0) {
    // Searches the half-open range from lo to hi. An exact hit collapses it onto mid, which may
    // lie anywhere in a run of equal values, hence the two walks outwards below. For sorted values
    // A, B, B, B, C and query B, mid is 2 at once; the left walk adds index 1, the right walk 2
    // and 3. Without a match both walks end immediately.
    uint32_t lo = 0, hi = numEntries;
    while (lo != hi) {
      const uint32_t mid = lo + (hi - lo) / 2;
      const int c = value.compare(valueArray[sortArray[mid]]);
      if (c < 0) {
        hi = mid;
      } else if (c > 0) {
        lo = mid + 1;
      } else {
        hi = lo = mid;
      }
    }
    for (uint32_t i = lo; i > 0 && valueArray[sortArray[i - 1]].equal(value);) add(sortArray[--i]);
    for (uint32_t i = lo; i < numEntries && valueArray[sortArray[i]].equal(value); ++i)
      add(sortArray[i]);
  } else {
    for (uint32_t p = 0; p < numEntries; ++p)
      if (valueArray[p].equal(value)) add(p);
  }
  // Added records join the same result after the built ones. If the extension fails, the whole
  // result is dropped rather than returned incomplete.
  if (instant_enabled_ && extension && extension->scan(value, text, result) < 0) {
    delete result;
    return ACE_ERROR("instExt->scan(value, string, result)", -1, nullptr);
  }
  return result;
}

TeraScanGraphHandle DimeUuidMethod::lookup(const char* query, DastOptions::Call call,
                                           AceReporter*) {
  if (dime_is_free_search(call)) return nullptr;
  TeraResult* result = scan(query);
  if (!result) return ACE_ERROR("result = scan(query, mode)", -1, nullptr);
  return TeraScanGraphHandle::adopt(dime_result_graph(result, query));
}

TeraQueryRef DimeUuidMethod::eval(DastOptions::Call, const char* query, AceReporter*) {
  Uuid value;
  if (value.init(query) < 0) return ACE_ERROR("uuid.init(query)", -1, nullptr);
  return tera_make_query<UuidQuery>(value);
}

const char* DimeUuidMethod::show(uint32_t id, AceAttach* arena) const {
  // Ids are split at first_base_id: if it is 1000, id 1000 goes to the extension and 999 to the
  // built arrays. With the extension off, every id goes to denseArray.
  if (instant_enabled_ && extension && id >= extension->first_base_id())
    return extension->show(id, recallOpts.capital, recallOpts.no_sep, arena);
  const int p = denseArray.get_key(id);
  if (p < 0 || static_cast<uint32_t>(p) >= numEntries) return nullptr;
  return valueArray[p].show(recallOpts.capital, recallOpts.no_sep, arena);
}

// --- Instant update -----------------------------------------------------------------------------

int DimeUuidMethod::instant_extend(AceFileMapMem* mem, unsigned int first_base_id, unsigned int) {
  // The new extension is made before the old one is deleted, so a missing or failing factory
  // leaves the current one in place. This method does not touch instant_enabled_.
  const DimeUuidMethodExt::Factory factory = DimeUuidMethodExt::factory();
  if (!factory) return ACE_ERROR("DimeUuidMethodExt::factory()", -1, -1);
  DimeUuidMethodExt* made = factory({mem, first_base_id, Uuid::nil()});
  if (!made) return ACE_ERROR("instExt = factory(setup)", -1, -1);
  delete extension;
  extension = made;
  return 0;
}

int DimeUuidMethod::add_instant_item(unsigned int id, const char* text, AceReporter*) {
  Uuid value;
  if (value.init(text) < 0) {
    AceReporter::use_default()->ev_wprintf("Uuid entry string '%s' can not be inserted.",
                                           text ? text : "<EMPTY>");
    return -1;
  }
  if (!extension) return ACE_ERROR("instExt != null", -1, -1);
  const int rc = extension->append_item(id, value);
  if (rc < 0) return ACE_ERROR("instExt->append_item(info, uuid)", -1, -1);
  return rc;
}

// --- File block ---------------------------------------------------------------------------------

int DimeUuidMethod::save(AceFile* file) const {
  file->put_int(storedWord);
  if (recallOpts.save(file) < 0) return ACE_ERROR("recallOpts.save(file)", -1, -1);
  file->put_int(numEntries);
  file->mem_info("Number of entries: %d", static_cast<int>(numEntries));
  file->put_int(flags_);
  file->mem_point("Dense array");
  if (denseArray.save(file) < 0) return ACE_ERROR("denseArray.save(file)", -1, -1);
  if (numEntries > 0) {
    file->mem_point("Value array");
    // The cast comes before the multiplication because 268435456 entries times 16 is 2^32, which
    // would wrap to 0 in 32 bits.
    if (file->write(static_cast<int64_t>(numEntries) * 16, valueArray.get(), 8) < 0)
      return ACE_ERROR("file->put_arr(numEntries, valueArray)", -1, -1);
    if (flags_ & kSorted) {
      file->mem_point("Sorted array");
      if (file->write(static_cast<int64_t>(numEntries) * 4, sortArray.get(), 8) < 0)
        return ACE_ERROR("file->put_arr(numEntries, sortArray)", -1, -1);
    }
  }
  return 0;
}

void DimeUuidMethod::reset() {
  clean();
  recallOpts = DimeUuidRecallOptions();
  storedWord = 0;
  flags_ = 0;
}

int DimeUuidMethod::read(AceFile* file) {
  return dime_read_or_reset(
      "MUUID block within the file", [this] { reset(); },
      [this, file] { return read_block(file); });
}

// Fields are read into locals and committed at the end. denseArray is the exception, being read in
// place, so a failure after that point relies on the reset passed by read.
int DimeUuidMethod::read_block(AceFile* file) {
  const int32_t word = file->get_int();
  DimeUuidRecallOptions opts;
  if (opts.read(file) < 0) return ACE_ERROR("recallOpts.read(file)", -1, -1);
  const uint32_t n = static_cast<uint32_t>(file->get_int());
  const int32_t flags = file->get_int();
  // Only bits 1 and 2 are known: flags 3 passes, flags 4 leaves a non-zero remainder and is
  // refused.
  if (flags & ~(kSorted | kSkipInvalid)) return ACE_ERROR("build flags known", flags, -1);
  if (denseArray.read(file) < 0) return ACE_ERROR("denseArray.read(file)", -1, -1);
  // The index must give exactly the positions the arrays hold, or a lookup reads past them.
  if (static_cast<uint32_t>(denseArray.size()) != n)
    return ACE_ERROR("numEntries == denseArray.size()", static_cast<int>(n), -1);
  AceOwnedArray<Uuid> values;
  AceOwnedArray<uint32_t> order;
  if (n > 0) {
    if (values.read(file, n) < 0) return ACE_ERROR("valueArray within the file", -1, -1);
    if (flags & kSorted) {
      if (order.read(file, n) < 0) return ACE_ERROR("sortArray within the file", -1, -1);
      // Entries that are all below n and all different cover each position once: with n = 3, the
      // order 2, 0, 2 fails at i = 2. The range test comes first because it guards both seen and
      // values.
      std::vector<bool> seen(n, false);
      for (uint32_t i = 0; i < n; ++i) {
        if (order[i] >= n || seen[order[i]])
          return ACE_ERROR("sortArray is a permutation", static_cast<int>(i), -1);
        seen[order[i]] = true;
        // The binary search in scan relies on this order. Equal neighbours pass, since repeated
        // values are allowed.
        if (i > 0 && values[order[i - 1]].compare(values[order[i]]) > 0)
          return ACE_ERROR("sortArray ascending", static_cast<int>(i), -1);
      }
    }
  }
  // Without kSorted, order is still empty here, so sortArray ends up empty and scan takes the
  // linear path.
  storedWord = word;
  recallOpts = opts;
  flags_ = flags;
  numEntries = n;
  valueArray = std::move(values);
  sortArray = std::move(order);
  return 0;
}
