/*
 * Keeps the dates of records added after the build and searches them beside the static index. An
 * addition runs from add() through append_item(), which turns a code into an index, to add_hit(),
 * which ties that index to the record, and last to the automaton for the text. The searches share
 * scored() and visible(), so the active snapshot's count bounds each walk over the codes. The
 * snapshot methods write and read one run of words in a fixed order: value count, automaton, hit
 * list, reverse list. create() or load() has to succeed before the other calls.
 */
#include "kernel/dime/date/dime_date_extension.h"

#include <cstdlib>
#include <memory>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_error.h"
#include "kernel/dime/frame/dime_method_kit.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/result/tera_result_flags.h"
#include "kernel/tera/score/tera_eval.h"

namespace {

constexpr const char* kClass = "DimeDateMethodExt";
constexpr const char* kMember = "valueLimitTo";

// The caller owns the new object; DimeDateMethod deletes it in clean() or when it takes another
// one.
DimeDateMethodExt* make_extension(const DimeDateMethodExt::Setup& setup) {
  return new DimeDateInstantExt(setup);
}

// Sets the method's factory when the library is loaded.
const bool registered = [] {
  DimeDateMethodExt::set_factory(&make_extension);
  return true;
}();

}  // namespace

// A call from another unit makes the linker keep this object file, and with it the static
// initialiser above. The answer is 1 once that initialiser has run.
int DimeDateExtension_init() {
  return registered ? 1 : 0;
}

// revList stays null unless the setup asks for the reverse direction, so each use of it below
// tests the pointer first.
DimeDateInstantExt::DimeDateInstantExt(const Setup& setup)
    : mapMem(setup.mem),
      valueStorage(setup.mem, kBlock, -1),
      instantAuto(setup.map, setup.mem, 0),
      hitList(setup.mem, 0),
      revList(setup.reverse ? std::make_unique<AceInstMultiInfo>(setup.mem, setup.first_base_id)
                            : nullptr),
      firstEntry(setup.entry_count),
      firstBaseId(setup.first_base_id),
      mode(setup.mode) {}

DimeDateInstantExt::~DimeDateInstantExt() = default;

// --- shared items -------------------------------------------------------------------------------

int DimeDateInstantExt::create() {
  // Chain order, which load() repeats. The first failure ends the call and leaves the later
  // members uncreated.
  if (valueStorage.create() != 0) return ACE_ERROR("valueStorage.create()", -1, -1);
  if (hitList.create() != 0) return ACE_ERROR("hitList.create()", -1, -1);
  if (revList && revList->create() != 0) return ACE_ERROR("revList->create()", -1, -1);
  if (instantAuto.ext_create() != 0) return ACE_ERROR("instantAuto->ext_create()", -1, -1);
  return 0;
}

int DimeDateInstantExt::load() {
  if (valueStorage.load() != 0) return ACE_ERROR("valueStorage.load()", -1, -1);
  if (hitList.load() != 0) return ACE_ERROR("hitList.load()", -1, -1);
  if (revList && revList->load() != 0) return ACE_ERROR("revList->load()", -1, -1);
  if (instantAuto.ext_load() != 0) return ACE_ERROR("instantAuto->ext_load()", -1, -1);
  return 0;
}

// The value array and the reverse list get no lower bound. A search therefore still walks each
// visible code, and add_cand() drops those whose hit list yields no record.
int DimeDateInstantExt::set_from_limit(unsigned int first) {
  instantAuto.set_from_limit(first);
  hitList.set_from_limit(first);
  return 0;
}

// --- appending ----------------------------------------------------------------------------------

uint32_t DimeDateInstantExt::append_item(int code) {
  // The live count, not the snapshot's: a writer finds what any writer published.
  const uint32_t n = valueStorage.count();
  // Takes in what other writers published since the last call: with indexedValues 3 and a live
  // count of 5, indexes 3 and 4 are read. emplace() keeps an existing key, so a code present twice
  // stays at its first index. A code appended below enters the map on the next call, when the
  // count has grown.
  for (; indexedValues < n; ++indexedValues)
    writerIndex.emplace(valueStorage.get(indexedValues), indexedValues);
  const auto found = writerIndex.find(code);
  if (found != writerIndex.end()) return found->second;
  const uint32_t at = valueStorage.append(code);
  if (at == AceFileMapArray<int>::kNone) return ACE_ERROR("valueStorage.append(date)", -1, at);
  return at;
}

// The two lists are tested apart, so a repeat after a stop between the two appends adds just the
// missing half.
int DimeDateInstantExt::add_hit(uint32_t record, uint32_t index) {
  // A pair held already is the repeat of an append whose writer died.
  if (!hitList.holds(index, record) && hitList.append(index, record) != 0)
    return ACE_ERROR("hitList.append(entry, id)", -1, -1);
  if (revList && !revList->holds(record, index) && revList->append(record, index) != 0)
    return ACE_ERROR("revList->append(id, entry)", -1, -1);
  return 0;
}

// The code is published before its relation to the record. If the second step fails, the code
// stands without records, which the searches skip, and a repeated add finds it again instead of
// appending a second one.
int DimeDateInstantExt::add(uint32_t record, int code, const char* text) {
  if (!mapMem->holds_writer_lock()) return ACE_ERROR("mapMem->holds_writer_lock()", -1, -1);
  if (code > 0) {
    const uint32_t index = append_item(code);
    if (index == AceFileMapArray<int>::kNone) return ACE_ERROR("append_item(date)", -1, -1);
    if (add_hit(record, index) < 0) return ACE_ERROR("add_hit(id, entry)", -1, -1);
  }
  if (text && *text && instantAuto.append_entry(record, text) < 0)
    return ACE_ERROR("instantAuto->append_entry(id, text)", -1, -1);
  return 0;
}

// --- recall -------------------------------------------------------------------------------------

uint32_t DimeDateInstantExt::visible() const {
  // The limit of a snapshot comes from shared memory: never past what was published.
  const uint32_t published = valueStorage.count();
  if (valueLimitTo < 0) return published;
  const uint32_t limit = static_cast<uint32_t>(valueLimitTo);
  return limit < published ? limit : published;
}

// The quality is tested first, so a refused candidate costs no list lookup and no printing. The
// text goes into the result's own arena because `printed` ends with this call.
void DimeDateInstantExt::add_cand(TeraResult* result, int code, uint32_t index, int q) {
  if (!result->accept(q)) return;
  AceAttach* arena = &result->arena.arena;
  uint32_t* ids = nullptr;
  const int n = hitList.get_forward(index, &ids, arena);
  // An entry whose records the limits hide gives no candidate.
  if (n <= 0 || !ids) return;
  char printed[DimeDateValues::kPrintSize];
  DimeDateValues::print_time(code, printed, mode);
  const char* text = arena->attach(printed);
  result->add(q, n == 1 ? new TeraCand(ids[0], text) : new TeraCand(n, ids, text));
}

// Common walk of approx() and range(), which differ just in the distance function. A code at
// distance d gets the static quality minus the penalty: quality 245 with penalty 10 enters at 235,
// and one that falls to 0 or below is left out.
template <class Distance>
int DimeDateInstantExt::scored(TeraResult* result, int penalty, const DimeDateRecallOptions& opts,
                               Distance&& distance) {
  if (!result) return ACE_ERROR("result != nullptr", -1, -1);
  const uint32_t n = visible();
  const uint32_t block = valueStorage.block_size();
  // The static search's window: nothing farther scores.
  const int64_t tolerance = DimeDateMethod::get_tolerance(opts);
  // With 2500 visible codes and blocks of 1024 the starts are 0, 1024 and 2048, and the last
  // length is 452, so no read goes past the visible count.
  for (uint32_t start = 0; start < n; start += block) {
    // A block at a time: the values of one block lie together in the mapping.
    const uint32_t len = n - start < block ? n - start : block;
    const int* run = valueStorage.get(start, len);
    for (uint32_t k = 0; k < len; ++k) {
      // When no contiguous run is given, the values are fetched singly, with the same outcome.
      const int v = run ? run[k] : valueStorage.get(start + k);
      // Passes over the fill value -1 and anything else that is no date code.
      if (v <= 0) continue;
      const int64_t d = distance(static_cast<int64_t>(v));
      if (d > tolerance || d > DimeDateMethod::kMaxCandidateDistance) continue;
      const int q = DimeDateMethod::candidate_quality(d, opts.dist, opts.scale_factor,
                                                      opts.primaryOptions.min_value);
      if (q < 0 || q - penalty <= 0) continue;
      add_cand(result, v, start + k, q - penalty);
    }
  }
  return 0;
}

int DimeDateInstantExt::approx(TeraResult* result, int date, int penalty,
                               const DimeDateRecallOptions& opts) {
  return scored(result, penalty, opts, [date](int64_t v) { return std::llabs(v - date); });
}

// For the range 100 to 110, code 97 has distance 3, code 105 has 0 and code 114 has 4. Swapped
// bounds give the same, since lo and hi are sorted first.
int DimeDateInstantExt::range(TeraResult* result, int from, int to, int penalty,
                              const DimeDateRecallOptions& opts) {
  const int64_t lo = from < to ? from : to;
  const int64_t hi = from < to ? to : from;
  return scored(result, penalty, opts, [lo, hi](int64_t v) -> int64_t {
    return v < lo ? lo - v : v > hi ? v - hi : 0;
  });
}

// Visible codes are in order of addition, not of date, so a binary search is impossible here. A
// match enters at the full quality 255.
int DimeDateInstantExt::exact(TeraResult* result, int code) {
  if (!result) return ACE_ERROR("result != nullptr", -1, -1);
  if (code <= 0) return 0;
  const uint32_t n = visible();
  for (uint32_t i = 0; i < n; ++i)
    if (valueStorage.get(i) == code) add_cand(result, code, i, 255);
  return 0;
}

int DimeDateInstantExt::recall_strings(TeraResult* result, int max_edit, AceReporter* rep) {
  if (!result) return ACE_ERROR("result != nullptr", -1, -1);
  // The automaton's recall walks an active record only.
  if (instantAuto.mode() != 4) return 0;
  if (instantAuto.recall(result, TeraEval::LEVENSHTEIN, TeraEval::REDUNDANT, TeraEval::TRANSPOSE,
                         max_edit, 0, rep, 100) < 0)
    return ACE_ERROR("instantAuto->recall(result, mode, model, options, edits, 0, rep)", -1, -1);
  return 0;
}

int DimeDateInstantExt::exact_strings(TeraResult* result) {
  if (!result) return ACE_ERROR("result != nullptr", -1, -1);
  if (instantAuto.exact(result, 0) < 0)
    return ACE_ERROR("instantAuto->exact(&string_res, 0)", -1, -1);
  return 0;
}

int DimeDateInstantExt::merge(TeraResult* result, TeraResult* inst) {
  if (!result) return ACE_ERROR("result != nullptr", -1, -1);
  if (!inst) return 0;
  // The best first, so that the result's limits keep the best.
  inst->high_first();
  // kListed keeps the order that high_first() has just made, so the sort has to come before the
  // move.
  return result->move_cands_from(inst, TeraMoveOrder::kListed);
}

// --- records and entries ------------------------------------------------------------------------

bool DimeDateInstantExt::value_of(uint32_t record, int* code) {
  // Without the reverse list no record can be traced to its code. An index at or past the visible
  // count is refused too, so a record dated after the snapshot looks undated.
  if (!revList) return false;
  const uint32_t index = revList->get_first(record);
  if (index == AceInstMultiInfo::kNone || index >= visible()) return false;
  const int v = valueStorage.get(index);
  if (v <= 0) return false;
  *code = v;
  return true;
}

int DimeDateInstantExt::get_items(uint32_t record, uint32_t** items, AceAttach* arena) {
  int code;
  if (!value_of(record, &code)) return 0;
  // Shifts the index behind the static entries: with 500 of those, index 3 becomes entry 503.
  return dime_one_item(firstEntry + revList->get_first(record), items, arena);
}

// The stored value is handed out unchecked, so the caller tests that it is above 0, as
// DimeDateMethod::get_item() does.
bool DimeDateInstantExt::value_at(uint32_t index, int* code) {
  if (index >= visible()) return false;
  *code = valueStorage.get(index);
  return true;
}

int DimeDateInstantExt::get_num_items() {
  return static_cast<int>(visible());
}

// --- snapshots ----------------------------------------------------------------------------------

uint32_t DimeDateInstantExt::snapshot_len() const {
  // The leading 1 is the word of the value count. The sum has to match the words that
  // create_snapshot() appends.
  return 1 + instantAuto.snapshot_len() + hitList.snapshot_len() +
         (revList ? revList->snapshot_len() : 0);
}

int DimeDateInstantExt::create_snapshot(SnapshotIter* iter) const {
  // The count is read before the lists are captured, while add() publishes codes before relations.
  // A relation caught in between may name an index past this count, and value_of() then refuses
  // it.
  const uint32_t count = valueStorage.count();
  iter->append(count);
  dime_iu_verbose("Create", kClass, kMember, count);
  int n = 1 + instantAuto.create_snapshot(iter);
  n += hitList.create_snapshot(iter);
  if (revList) n += revList->create_snapshot(iter);
  return n;
}

int DimeDateInstantExt::activate_snapshot(SnapshotIter* iter) {
  if (!iter) {
    valueLimitTo = kNoLimit;
    return 0;
  }
  // Words are fetched in the order create_snapshot() wrote them. Cast without the test, 0xffffffff
  // would turn into -1, which is kNoLimit and shows all codes; set to 0 it shows none.
  const uint32_t word = iter->fetch();
  // A count beyond the int range cannot be one the array published.
  valueLimitTo = word > 0x7fffffffu ? 0 : static_cast<int>(word);
  dime_iu_verbose("Activate", kClass, kMember, word);
  int n = 1 + instantAuto.activate_snapshot(iter);
  n += hitList.activate_snapshot(iter);
  if (revList) n += revList->activate_snapshot(iter);
  return n;
}

int DimeDateInstantExt::release_snapshot() {
  // Logged before the limit is lifted, so the line carries the value being given up.
  dime_iu_verbose("Release", kClass, kMember, static_cast<uint32_t>(valueLimitTo));
  valueLimitTo = kNoLimit;
  if (instantAuto.release_snapshot() < 0)
    return ACE_ERROR("instantAuto->release_snapshot()", -1, -1);
  if (hitList.release_snapshot() < 0) return ACE_ERROR("hitList.release_snapshot()", -1, -1);
  if (revList && revList->release_snapshot() < 0)
    return ACE_ERROR("revList->release_snapshot()", -1, -1);
  return 0;
}

int DimeDateInstantExt::clean_snapshot(SnapshotIter* iter) {
  if (!iter) return 0;
  // The word is consumed for the log and to move the iterator on to the automaton's words; the
  // active limit stays as it is.
  const uint32_t word = iter->fetch();
  dime_iu_verbose("Clean", kClass, kMember, word);
  int n = 1 + instantAuto.clean_snapshot(iter);
  n += hitList.clean_snapshot(iter);
  if (revList) n += revList->clean_snapshot(iter);
  return n;
}
