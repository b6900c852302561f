/*
 * Holds the values of records appended to a field after its build, in containers placed in a file
 * mapping that several processes share. append_entry() splits a record's text at "|", opens or
 * extends an entry, and passes the values to insert_advanced() or insert_basic(), which assign
 * base ids and link them to the entry. Readers translate between record, entry and base ids, cut
 * below by set_from_limit() and above by an active snapshot. The field's type decides which
 * containers exist, so null pointers select the branch taken. create() or load() must succeed
 * before anything is appended.
 */
#include "kernel/dast/field/dast_field_ext.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_idmap.h"
#include "kernel/ace/ace_inst_trace.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_time_analysis.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/field/dast_field_lookup.h"
#include "kernel/dast/frame/dast_detector.h"
#include "kernel/dast/instant/dast_instant_aliases.h"
#include "kernel/dast/instant/dast_instant_strings.h"
#include "kernel/tera/result/tera_query.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/text/tera_collation.h"

namespace {

// The word is a plain integer in the mapping that other processes also write, hence the
// atomic_ref. Acquire order makes what a writer stored before publishing the word visible here
// too.
uint32_t load_word(uint32_t& word) {
  return std::atomic_ref<uint32_t>(word).load(std::memory_order_acquire);
}

template <class T>
void sign(T* item) {
  // Release order makes the signature the last thing to become visible: whoever reads it with
  // acquire order also sees the fields filled before it. Fill the item first, then sign it.
  std::atomic_ref<uint32_t>(item->signature)
      .store(static_cast<uint32_t>(magic_number(T::kTag)), std::memory_order_release);
}

// The values of a field string, split at "|".
std::vector<std::string> split_values(const char* text) {
  std::vector<std::string> out;
  const char* start = text;
  // The terminator is handled as a last separator, so the result is never empty: "a||b" gives "a",
  // "", "b", and an empty text gives one empty value.
  for (const char* p = text;; ++p) {
    if (*p == '|' || *p == '\0') {
      out.emplace_back(start, static_cast<size_t>(p - start));
      if (!*p) break;
      start = p + 1;
    }
  }
  return out;
}

}  // namespace

// What the alias set asks of the field: base ids and strings of the extension, the method's
// insertion, the links of an alias to its entry and to its string.
class DastInstantFieldExt::AliasOwner : public DastInstantAliasOwner {
 public:
  explicit AliasOwner(DastInstantFieldExt* ext) : ext_(ext) {}
  uint32_t get_base_id(const char* s) override {
    // Asks the index directly, without the cut at get_num_base_ids() that the extension's own
    // get_base_id() makes.
    return ext_->stringIndex ? ext_->stringIndex->get_id(s) : kNone;
  }
  uint32_t new_base_id(const char* s) override {
    // The id is taken before the string is stored, and the two have to stay paired: the string's
    // position in the index plus firstBaseId is its id. A failed call leaves kNone in lastNew_,
    // which makes add_method_item() fall back to the id it is given.
    const uint32_t id = ext_->get_next_base_id();
    lastNew_ = id;
    if (id == kNone || !ext_->stringIndex) return id;
    // The string's place among the built strings goes into the index with it; a negative answer is
    // stored as 0.
    const int64_t main = ext_->field->get_limit_item(s, -1, 0);
    if (ext_->stringIndex->append_string(s, main < 0 ? 0 : static_cast<uint32_t>(main)) == kNone)
      return ACE_ERROR("stringIndex->append_string(alias)", -1, kNone);
    return id;
  }
  bool has_method() const override {
    DastBaseMethod* method = ext_->field->method();
    // A method that cannot be extended gets no aliases; its new strings are found by scan()
    // instead.
    return (ext_->field->get_type() & SCANNABLE) && method && method->is_extendable();
  }
  // The method takes the alias under its alias id, the base id the alias's entries are linked
  // to: the alias string's own id (`base_id`) leads to no entry, since the field keeps the
  // alias pairs under the value's base id, so a method's hit on it would find no record. The
  // set asks this only for a new pair, right after it took the pair's id here.
  int add_method_item(uint32_t base_id, const char* s) override {
    const uint32_t id = lastNew_ != kNone ? lastNew_ : base_id;
    DastBaseMethod* method = ext_->field->method();
    // A method that implements the alias interface gets the string through that; others take it
    // like an ordinary instant value.
    if (auto* target = dynamic_cast<DastInstantAliasTarget*>(method))
      return target->add_instant_alias(id, s, nullptr);
    return method->add_instant_item(id, s, nullptr);
  }
  // The pairs go under the string the aliases were generated for (see add_generated_aliases),
  // not under the alias string's own base id.
  int link_alias(uint32_t entry, uint32_t, uint32_t alias_id, int32_t) override {
    // Both directions are needed: artificialAlias lets get_base_ids() list an entry's aliases
    // apart from its values, and baseToEntry leads from a hit on the alias id to the entry.
    if (ext_->artificialAlias->append(entry, alias_id) != 0 ||
        ext_->baseToEntry->append(alias_id, entry) != 0)
      return ACE_ERROR("link alias to entry", -1, -1);
    return 0;
  }
  const char* field_name() const override { return ext_->field->get_name(); }

 private:
  DastInstantFieldExt* ext_;
  uint32_t lastNew_ = kNone;  // the last base id handed out
};

DastInstantFieldExt::DastInstantFieldExt(AceFileMapMem* map, DastBaseField* owner,
                                         uint32_t first_record_id, uint32_t first_entry_id,
                                         uint32_t first_base_id, TeraCollation* order)
    : field(owner),
      firstRecordId(first_record_id),
      firstEntryId(first_entry_id),
      firstBaseId(first_base_id),
      fromEntryId(first_entry_id),
      fromBaseId(first_base_id),
      mapMem(map),
      collation(order) {
  // Only the container objects are made here; they have no storage until create() or load() runs.
  // The field, the mapping and the first ids must already be set, since the containers are
  // constructed from them.
  reset_members();
  // A scripted configuration read from the base file runs only while scripts are trusted;
  // otherwise the factory warns and new strings get no aliases.
  if (aliasSet) aliasGenerator = field->make_alias_generator(nullptr);
}

DastInstantFieldExt::~DastInstantFieldExt() = default;

bool DastInstantFieldExt::advanced() const {
  return (field->get_type() & ADVANCED) != 0;
}
bool DastInstantFieldExt::intervals() const {
  return field->has_intervals();
}

// Brings the extension to its unattached state, with the containers the field's type calls for.
// The constructor starts from it and load() returns to it after a failure.
void DastInstantFieldExt::reset_members() {
  const uint32_t type = field->get_type();
  const DastBaseMethod* method = field->method();
  // A method that cannot take new items leaves instant strings unsearchable through it, so they
  // must be in stringIndex, where scan() compares them one by one.
  const bool scanned = (type & SCANNABLE) && method && !method->is_extendable();
  stringIndex.reset();
  // Without an index the strings exist only in the method, and get_string() asks method->show()
  // for them.
  if ((type & (NUMERIC | ORIGINAL)) || scanned)
    stringIndex = std::make_unique<DastInstantIndex>(mapMem, firstBaseId, 64, collation);
  baseToEntry.reset();
  entryToBase.reset();
  entryToAlias.reset();
  aliasToEntry.reset();
  recordToEntry.reset();
  entryToRecord.reset();
  if (type & ADVANCED) {
    // Starts at base id 0, not at firstBaseId, because a new record may hold a built string and
    // its entry is then listed under the built id. The reverse table holds instant entries only
    // and starts at firstEntryId.
    baseToEntry = std::make_unique<AceInstMultiInfo>(mapMem, 0);
    entryToBase = std::make_unique<AceInstMultiInfo>(mapMem, firstEntryId);
  } else if (type & BASIC) {
    // In a basic field each value gets a base id of its own, so an id belongs to one entry and
    // plain arrays replace the lists. Readers treat kNone as "not set".
    entryToAlias = std::make_unique<AceFileMapArray<unsigned int>>(mapMem, kBlock, kNone);
    aliasToEntry = std::make_unique<AceFileMapArray<unsigned int>>(mapMem, kBlock, kNone);
  }
  if (field->has_intervals()) {
    // recordToEntry gives the entry of a record. entryToRecord holds boundaries, one more than
    // there are entries: entry k, counted from firstEntryId, covers the records from element k up
    // to but not including element k + 1.
    recordToEntry = std::make_unique<AceFileMapArray<unsigned int>>(mapMem, kBlock, kNone);
    entryToRecord = std::make_unique<AceFileMapArray<unsigned int>>(mapMem, kBlock, kNone);
  }
  // While these are null, last_base_id() answers kNone and append_entry() fails.
  sharedItem = nullptr;
  sharedDataLoad = nullptr;
  aliasSet.reset();
  aliasArray.reset();
  artificialAlias.reset();
  // The three alias containers exist together or not at all, so a test of one of them stands for
  // the others.
  if ((type & ADVANCED) && field->alias_gen()) {
    aliasSet = std::make_unique<InstantAliasSet>(mapMem);
    aliasArray = std::make_unique<AceInstMultiInfo>(mapMem, firstBaseId);
    artificialAlias = std::make_unique<AceInstMultiInfo>(mapMem, firstEntryId);
    aliasOwner = std::make_unique<AliasOwner>(this);
  }
}

// load() takes the parts in this same order, so a part added or moved here has to be added or
// moved there as well.
int DastInstantFieldExt::create() {
  if (stringIndex && stringIndex->create() != 0) return ACE_ERROR("stringIndex->create()", -1, -1);
  if (baseToEntry && baseToEntry->create() != 0) return ACE_ERROR("baseToEntry->create()", -1, -1);
  if (entryToBase && entryToBase->create() != 0) return ACE_ERROR("entryToBase->create()", -1, -1);
  for (auto* array : {entryToAlias.get(), aliasToEntry.get(), recordToEntry.get()})
    if (array && array->create() != 0) return ACE_ERROR("array->create()", -1, -1);
  if (entryToRecord) {
    if (entryToRecord->create() != 0) return ACE_ERROR("entryToRecord->create()", -1, -1);
    // The first boundary is the start of the first entry. With it the count is one even before any
    // entry exists, which append_entry() relies on when it derives entry ids from the count.
    if (entryToRecord->append(firstRecordId) == kNone)
      return ACE_ERROR("entryToRecord->append(firstRecordId)", -1, -1);
  }
  auto* count = mapMem->create_item<BaseIdCountShare>();
  if (!count) return ACE_ERROR("mapMem->create_item<BaseIdCountShare>()", -1, -1);
  // No id is handed out yet: with firstBaseId 500 this stores 499, and the first call of
  // get_next_base_id() returns 500.
  count->lastBaseId = firstBaseId - 1;
  sign(count);
  auto* loaded = mapMem->create_item<HasDataLoadedShare>();
  if (!loaded) return ACE_ERROR("mapMem->create_item<HasDataLoadedShare>()", -1, -1);
  sign(loaded);
  // The members are set once both items exist, so a failure above leaves them null.
  sharedItem = count;
  sharedDataLoad = loaded;
  if (aliasSet && aliasSet->create() != 0) return ACE_ERROR("aliasSet->create()", -1, -1);
  if (aliasArray && aliasArray->create() != 0) return ACE_ERROR("aliasArray->create()", -1, -1);
  if (artificialAlias && artificialAlias->create() != 0)
    return ACE_ERROR("artificialAlias->create()", -1, -1);
  return 0;
}

int DastInstantFieldExt::load() {
  // The chain stops at the first part that fails and keeps its name for the message. The two
  // shared pointers are assigned inside the conditions, so the later checks may use them. In the
  // last check an extension without strings still passes: with firstBaseId 500 the stored 499
  // gives 500, while a stored 400 gives 401 and is refused.
  const char* failed = nullptr;
  if (stringIndex && stringIndex->load() != 0)
    failed = "stringIndex->load()";
  else if (baseToEntry && baseToEntry->load() != 0)
    failed = "baseToEntry->load()";
  else if (entryToBase && entryToBase->load() != 0)
    failed = "entryToBase->load()";
  else if (entryToAlias && entryToAlias->load() != 0)
    failed = "entryToAlias->load()";
  else if (aliasToEntry && aliasToEntry->load() != 0)
    failed = "aliasToEntry->load()";
  else if (recordToEntry && recordToEntry->load() != 0)
    failed = "recordToEntry->load()";
  else if (entryToRecord && entryToRecord->load() != 0)
    failed = "entryToRecord->load()";
  else if (!(sharedItem = mapMem->attach_item<BaseIdCountShare>()))
    failed = "sharedItem = mapMem->attach_item<BaseIdCountShare>()";
  else if (!(sharedDataLoad = mapMem->attach_item<HasDataLoadedShare>()))
    failed = "sharedDataLoad = mapMem->attach_item<HasDataLoadedShare>()";
  else if (aliasSet && aliasSet->load() != 0)
    failed = "aliasSet->load()";
  else if (aliasArray && aliasArray->load() != 0)
    failed = "aliasArray->load()";
  else if (artificialAlias && artificialAlias->load() != 0)
    failed = "artificialAlias->load()";
  // An interval field's boundaries always begin with the first instant record.
  else if (entryToRecord && entryToRecord->get(0) != firstRecordId)
    failed = "entryToRecord->get(0) == firstRecordId";
  // Base ids of another build's field would name other strings.
  else if (load_word(sharedItem->lastBaseId) + 1 < firstBaseId)
    failed = "sharedItem->lastBaseId + 1 >= firstBaseId";
  if (!failed) return 0;
  // Drops the parts that were already attached, so that a failed load leaves no mixture of
  // attached and unattached containers.
  reset_members();
  return ACE_ERROR(failed, -1, -1);
}

uint32_t DastInstantFieldExt::last_base_id() const {
  // Reads the live value, whatever snapshot is active; get_num_base_ids() is the limited view.
  return sharedItem ? load_word(sharedItem->lastBaseId) : kNone;
}

uint32_t DastInstantFieldExt::get_next_base_id() {
  if (!sharedItem) return ACE_ERROR("sharedItem != nullptr", -1, kNone);
  // A writer that died between taking a base id and appending its string left the index one
  // string short: an empty string fills the gap, so that ids and positions agree again. A
  // string it stored whole but did not publish is published first, or the gap it seems to
  // leave would be filled twice and every later string would sit one id off. The count is
  // the published one, whatever snapshot this process has activated.
  if (stringIndex && mapMem->holds_writer_lock()) {
    if (stringIndex->strings().recover() != 0)
      return ACE_ERROR("stringIndex->strings().recover()", -1, kNone);
    // firstBaseId plus the count is the id the next string would get, and it must lie above the
    // last id handed out. With firstBaseId 500, three strings and last id 503, 503 <= 503 appends
    // one empty string; then 504 <= 503 ends the loop.
    while (firstBaseId + stringIndex->strings().count() <= load_word(sharedItem->lastBaseId))
      if (stringIndex->append_string("", 0) == kNone)
        return ACE_ERROR("stringIndex->append_string(gap)", -1, kNone);
  }
  std::atomic_ref<uint32_t> last(sharedItem->lastBaseId);
  uint32_t seen = last.load(std::memory_order_acquire);
  // A failed exchange reloads `seen`, so the limit is tested again on the new value and two
  // processes never get the same id. kNone is the failure value and cannot be handed out as an id.
  do {
    if (seen + 1 == kNone) return ACE_ERROR("lastBaseId + 1 < 0xFFFFFFFF", -1, kNone);
  } while (!last.compare_exchange_weak(seen, seen + 1, std::memory_order_acq_rel));
  return seen + 1;
}

int DastInstantFieldExt::add_detector(DastDetector* detector) {
  // Null and detectors already known are ignored, so repeated registration does not feed a value
  // twice. The pointers are borrowed and must stay valid while values are appended. The result is
  // the number of detectors, not a position.
  if (detector && std::find(detectors.begin(), detectors.end(), detector) == detectors.end())
    detectors.push_back(detector);
  return static_cast<int>(detectors.size());
}

bool DastInstantFieldExt::has_data_loaded() const {
  // Under an active snapshot the answer is the flag copied at activation, so data another process
  // loads later does not show. Otherwise the shared flag is read live.
  if (toRecordId != kSnapshotNoLimit || numBaseIds != kSnapshotNoLimit) return hasDataLoaded;
  return sharedDataLoad &&
         std::atomic_ref<uint8_t>(sharedDataLoad->hasDataLoaded).load(std::memory_order_acquire);
}

// --- appending ------------------------------------------------------------------------------

void DastInstantFieldExt::feed(uint32_t base_id, const char* value, AceReporter* rep) {
  // An empty value keeps its base id and its links but is given neither to the method nor to the
  // detectors.
  if (!*value) return;
  DastBaseMethod* method = field->method();
  // A refused insertion is reported and the append goes on: the record keeps its value, though the
  // method will not find it.
  if ((field->get_type() & SCANNABLE) && method && method->is_extendable() &&
      method->add_instant_item(base_id, value, rep) < 0)
    AceReporter::of(rep)->printf("Field %s: Entry string '%s' couldn't be inserted to method.\n",
                                 field->get_name(), value);
  if (detectors.empty()) return;
  time_analysis_message("Append detectors entry", 0, 0, kTimeMessage, 1, 0);
  // One detector's failure does not keep the value from the others; the number in the message is
  // the position in order of registration.
  for (size_t i = 0; i < detectors.size(); ++i)
    if (detectors[i]->add_instant_item(field->get_name(), base_id, value, rep) < 0)
      AceReporter::of(rep)->printf(
          "Field %s: Entry string %s couldn't be inserted to detector %d.\n", field->get_name(),
          value, static_cast<int>(i));
}

int DastInstantFieldExt::insert_basic(uint32_t entry, const char* value, bool first,
                                      AceReporter* rep) {
  // No search for an equal string is made: a repeated value gets a new id each time, because
  // aliasToEntry has room for one entry per id.
  const uint32_t b = get_next_base_id();
  if (b == kNone) return ACE_ERROR("get_next_base_id()", -1, -1);
  if (stringIndex && stringIndex->append_string(value, 0) == kNone)
    return ACE_ERROR("stringIndex->append_string(value)", -1, -1);
  feed(b, value, rep);
  // The link back is set before entryToAlias points at the id, because get_base_ids() accepts an
  // id only if it names the entry back. For "a|b" in entry 700 with ids 500 and 501, both ids get
  // 700 here, and entryToAlias gets only 500, the start of the run.
  if (aliasToEntry->set(b - firstBaseId, entry) != 0)
    return ACE_ERROR("aliasToEntry->set(b)", -1, -1);
  if (first && entryToAlias->set(entry - firstEntryId, b) != 0)
    return ACE_ERROR("entryToAlias->set(entry)", -1, -1);
  return 0;
}

int DastInstantFieldExt::insert_advanced(uint32_t entry, const char* value, AceReporter* rep) {
  // The writer's view: every string any process appended counts, whatever the limits. The
  // built strings first; the instant ones are asked once, without the snapshot's limits (a
  // string has one id, found the same with or without them).
  int64_t b = field->get_built_base_id(value, nullptr);
  bool fresh = false;
  if (b >= field->get_num_base_ids()) b = -1;  // an alias string is no value of its own
  if (b < 0 && stringIndex) {
    const uint32_t found = stringIndex->get_id(value);
    if (found != kNone) b = found;
  }
  // The string is new to both the built field and the extension. Id, string and feeding follow in
  // this order, since the string must be stored at the position its id names before the method can
  // return that id.
  if (b < 0) {
    const uint32_t id = get_next_base_id();
    if (id == kNone) return ACE_ERROR("get_next_base_id()", -1, -1);
    if (stringIndex) {
      const int64_t main = field->get_limit_item(value, -1, 0);
      if (stringIndex->append_string(value, main < 0 ? 0 : static_cast<uint32_t>(main)) == kNone)
        return ACE_ERROR("stringIndex->append_string(value)", -1, -1);
    }
    feed(id, value, rep);
    b = id;
    fresh = true;
  }
  const uint32_t base = static_cast<uint32_t>(b);
  const uint32_t type = field->get_type();
  // Base id 0 is the empty value. Unless the field indexes empties it gets no entry list, but the
  // entry still records it below, so that get_entry_string() can give the empty value back.
  bool link = !(base == 0 && !(type & EMPTY_INDEXED));
  // A built list that consists of the single entry 0 is the mark of a frequent string, not a real
  // list. Instant ids have no built list, hence the test against firstBaseId.
  if (link && (type & PARTIAL) && base < firstBaseId && field->base_to_entry()) {
    const uint32_t* entries = nullptr;
    const int n = field->base_to_entry()->get_array(base, &entries);
    if (n == 1 && entries[0] == 0) link = false;  // frequent: its records are not listed
  }
  if (link && baseToEntry->append(base, entry) != 0)
    return ACE_ERROR("baseToEntry->append(b, entry)", -1, -1);
  // Comes after baseToEntry: without intervals live_record_end() counts the items of entryToBase,
  // so until an entry's first value is stored here the entry lies past the end and get_entry_ids()
  // filters it out.
  if (entryToBase->append(entry, base) != 0) return ACE_ERROR("entryToBase->append(entry)", -1, -1);
  if (artificialAlias && base < firstBaseId) {
    // A built string brings its built aliases along.
    const uint32_t* aliases = nullptr;
    // These ids are linked in both directions, as link_alias() does for generated ones, so the new
    // record is found through the built aliases as well.
    const int n = field->get_artificial_aliases(base, &aliases);
    for (int i = 0; i < n; ++i)
      if (artificialAlias->append(entry, aliases[i]) != 0 ||
          baseToEntry->append(aliases[i], entry) != 0)
        return ACE_ERROR("link built alias to entry", -1, -1);
  }
  if (artificialAlias && base >= firstBaseId && !fresh) {
    // An instant string met again brings the aliases generated for it.
    std::vector<uint32_t> pairs;
    get_alias(base, &pairs);
    // The list is flat, alias id then penalty, hence the step of two. Only the id is linked; the
    // penalty stays with the string.
    for (size_t i = 0; i + 1 < pairs.size(); i += 2)
      if (artificialAlias->append(entry, pairs[i]) != 0 ||
          baseToEntry->append(pairs[i], entry) != 0)
        return ACE_ERROR("link instant alias to entry", -1, -1);
  }
  // Aliases are generated once per string, at its first appearance; later records take them from
  // aliasArray above. An empty value has none.
  if (fresh && aliasGenerator && *value) add_generated_aliases(entry, base, value, rep);
  return 0;
}

void DastInstantFieldExt::add_generated_aliases(uint32_t entry, uint32_t base, const char* value,
                                                AceReporter* rep) {
  DastAliasGenResult result(aliasGenerator.get());
  // Covers both "no aliases" and a failure of the generator; the record then stays without
  // generated aliases and the append still succeeds.
  if (aliasGenerator->generate_aliases(value, &result, rep) <= 0) return;
  // The result lists the newest first: the aliases go in in the order they were generated.
  std::vector<std::pair<const char*, int32_t>> pairs;
  // The pairs point at the strings held by `result`, which therefore has to outlive the loop
  // below.
  for (GeneratedAlias* a = result.aliases; a; a = a->next) pairs.emplace_back(a->alias, a->penalty);
  std::reverse(pairs.begin(), pairs.end());
  AceAttach scratch;
  for (const auto& [alias, penalty] : pairs) {
    if (!alias || !*alias) continue;
    // The set calls back into AliasOwner for ids, for the method and for the links to `entry`, so
    // the entry is linked when this returns an id.
    const uint32_t c = aliasSet->add_alias(aliasOwner.get(), entry, alias, penalty, rep);
    if (c == kNone) {
      AceReporter::of(rep)->printf("Field %s: Alias '%s' couldn't be added.\n", field->get_name(),
                                   alias);
      // Leaving here also skips the aliases that would follow from this one.
      continue;
    }
    // Later records of the string find its aliases here.
    if (aliasArray->append(base, c) != 0 ||
        aliasArray->append(base, static_cast<uint32_t>(penalty)) != 0)
      ACE_ERROR("aliasArray->append(base)", -1, -1);
    // If the alias is itself a value of the built field, that value's global aliases are added
    // too. The range check drops unknown strings, the empty value with id 0, and ids from
    // get_num_base_ids() on, which are alias strings and not values.
    const int64_t built = field->get_base_id(alias, nullptr);
    if (built <= 0 || built >= field->get_num_base_ids()) continue;
    const uint32_t* global = nullptr;
    const int n = field->get_global_aliases(static_cast<uint32_t>(built), &global);
    // Flat pairs again, base id then penalty. Penalties add up along the way: an alias with
    // penalty 10 whose built value has a global alias with penalty 5 brings that one in with 15.
    for (int i = 0; i + 1 < n; i += 2) {
      // The string is needed for one call only, so the arena is emptied each round instead of
      // growing with the list.
      scratch.release();
      const char* s = field->get_string_by_baseid(global[i], &scratch);
      if (s && *s &&
          aliasSet->add_alias(aliasOwner.get(), entry, s,
                              penalty + static_cast<int32_t>(global[i + 1]), rep) == kNone)
        AceReporter::of(rep)->printf("Field %s: Alias '%s' couldn't be added.\n", field->get_name(),
                                     s);
    }
  }
}

int DastInstantFieldExt::append_entry(uint32_t record, const char* text, AceReporter* rep) {
  // The result tells the caller what happened: 1 for a new entry, 0 when the record joined the
  // last entry, -1 for a failure.
  if (!text) {
    AceReporter::of(rep)->printf("No valid entry string passed to the field extension.\n");
    return -1;
  }
  if (!sharedItem) return ACE_ERROR("sharedItem != nullptr", -1, -1);
  if (record < firstRecordId) return ACE_ERROR("record >= firstRecordId", -1, -1);
  time_analysis_message(field->get_name(), 0, 0, kTimeMessage, 1, 0);
  // The test looks at the whole text, so "|" counts as data although both of its values are empty.
  // Once set, the flag is not written again.
  if (*text && !sharedDataLoad->hasDataLoaded)
    std::atomic_ref<uint8_t>(sharedDataLoad->hasDataLoaded).store(1, std::memory_order_release);
  // Without intervals a record is its own entry and both have the same number.
  uint32_t entry = record;
  if (entryToRecord) {
    time_analysis_message("Extend interval", 0, 0, kTimeMessage, 1, 0);
    // The boundary count n is the number of entries plus one, so d - 1 is the id a new entry gets
    // and d - 2 is the last existing one. With firstEntryId 100 and no entries, n is 1 and d is
    // 101: the new entry is 100 and there is no previous one to compare with.
    const uint32_t n = entryToRecord->count();
    const uint32_t d = firstEntryId + n;
    if (d - 1 > firstEntryId) {
      AceAttach scratch;
      const char* previous = get_entry_string(d - 2, &scratch);
      if (!previous)
        AceReporter::of(rep)->printf("No valid previous entry string for interval check.\n");
      // The record must follow the open entry's last one, or it cannot join it.
      if (previous && std::strcmp(previous, text) == 0 && entryToRecord->get(n - 1) == record) {
        // Joining moves the open end by one record. If entry 100 covers record 1000, with
        // boundaries 1000 and 1001, an equal text for record 1001 changes the second boundary to
        // 1002 and adds no base id.
        if (recordToEntry->set(record - firstRecordId, d - 2) != 0 ||
            entryToRecord->set(n - 1, record + 1) != 0)
          return ACE_ERROR("recordToEntry->set(record)", -1, -1);
        return 0;
      }
    }
    entry = d - 1;
    // Element n is the end of the new entry and, at the same time, the start of the one after it;
    // writing it raises the boundary count for the next call.
    if (recordToEntry->set(record - firstRecordId, entry) != 0 ||
        entryToRecord->set(n, record + 1) != 0)
      return ACE_ERROR("entryToRecord->set(n)", -1, -1);
  }
  const std::vector<std::string> values = split_values(text);
  if (advanced()) {
    TimerScope section("INST_INSERT_ADVANCED");
    for (const std::string& v : values)
      if (insert_advanced(entry, v.c_str(), rep) < 0)
        return ACE_ERROR("insert_advanced(entry, value)", -1, -1);
  } else if (entryToAlias) {
    TimerScope section("INST_INSERT_BASIC");
    // Only the first value sets entryToAlias; the others are reached by walking the consecutive
    // ids from there.
    for (size_t i = 0; i < values.size(); ++i)
      if (insert_basic(entry, values[i].c_str(), i == 0, rep) < 0)
        return ACE_ERROR("insert_basic(entry, value)", -1, -1);
  }
  return 1;
}

// --- reading --------------------------------------------------------------------------------

uint32_t DastInstantFieldExt::live_record_end() const {
  // The exclusive end of the appended records, ignoring any snapshot limit of the extension. In
  // the two cases without intervals entry and record numbers are the same, so an entry count
  // serves. With none of the containers no instant record is visible.
  if (recordToEntry) return firstRecordId + recordToEntry->count();
  if (entryToBase) return entryToBase->get_num_items(true) + firstEntryId;
  if (entryToAlias) return firstEntryId + entryToAlias->count();
  return firstRecordId;
}

uint32_t DastInstantFieldExt::get_num_record_ids() {
  return toRecordId != kSnapshotNoLimit ? toRecordId : live_record_end();
}

uint32_t DastInstantFieldExt::get_num_base_ids() {
  if (numBaseIds != kSnapshotNoLimit) return numBaseIds;
  const uint32_t last = last_base_id();
  // Without the shared item the end equals firstBaseId, so the range of instant ids is empty.
  // Otherwise the end is exclusive, one past the last id.
  return last == kNone ? firstBaseId : last + 1;
}

uint32_t DastInstantFieldExt::get_num_entry_ids() {
  const uint32_t records = get_num_record_ids();
  if (!recordToEntry) return std::max(records, firstEntryId);
  if (records <= firstRecordId) return firstEntryId;
  // The entry end follows from the last visible record, so a snapshot that limits records limits
  // entries without storing a number for them. With records from 1000 to an end of 1005, element 4
  // is read; if it holds 102, the end is 103. That last entry may be only partly visible, and
  // get_end_record_id() clips it.
  const uint32_t last = recordToEntry->get(records - 1 - firstRecordId);
  return last == kNone ? firstEntryId : last + 1;
}

void DastInstantFieldExt::set_from_limit(uint32_t record) {
  fromRecordId = record;
  if (record == kNone) {
    // kNone is above any usable id, so as a lower limit it hides all instant entries.
    fromEntryId = kNone;
  } else if (recordToEntry) {
    // The limit may fall inside an entry. The entry then stays visible, and get_start_record_id()
    // and get_entry_id_ext() cut off its hidden records.
    fromEntryId = record >= firstRecordId && recordToEntry->count() > 0
                      ? recordToEntry->get(record - firstRecordId)
                      : firstEntryId;
    // A limit past the appended records shows no instant entry.
    if (fromEntryId == kNone) fromEntryId = get_num_entry_ids();
  } else {
    fromEntryId = std::max(record, firstEntryId);
  }
  if (baseToEntry) baseToEntry->set_from_limit(fromEntryId);
  // In a basic field base ids grow along with the entries, so the first id of the first visible
  // entry bounds the ids too. Advanced fields share strings between entries; there fromBaseId
  // stays as it is and visibility is decided through the entry lists.
  if (entryToAlias) {
    if (fromEntryId == kNone) {
      fromBaseId = kNone;
    } else if (entryToAlias->count() > 0) {
      const uint32_t b = entryToAlias->get(fromEntryId - firstEntryId);
      // The limiting entry has no base id, so the limit goes to the end and no instant id passes.
      fromBaseId = b == kNone ? get_num_base_ids() : b;
    } else {
      fromBaseId = firstBaseId;
    }
  }
  if (ace_instant_verbose()) {
    AceReporter* r = AceReporter::use_default();
    r->printf("[IU_VERBOSE] Blend DastInstantFieldExt::fromRecordId = %u\n", fromRecordId);
    r->printf("[IU_VERBOSE] Blend DastInstantFieldExt::fromEntryId = %u\n", fromEntryId);
    r->printf("[IU_VERBOSE] Blend DastInstantFieldExt::fromBaseId = %u\n", fromBaseId);
  }
}

int DastInstantFieldExt::get_base_ids(uint32_t entry, std::vector<uint32_t>* out,
                                      bool skip_artificial) {
  out->clear();
  // An entry hidden by either limit gives an empty list, the same as an entry without values.
  if (entry < firstEntryId || entry < fromEntryId || entry >= get_num_entry_ids()) return 0;
  if (entryToBase) {
    AceAttach scratch;
    uint32_t* values = nullptr;
    const int n = entryToBase->get_forward(entry, &values, &scratch);
    // Copied at once, because the call for the aliases below reuses `values`. Values precede
    // aliases in the result, which get_first_base_id() builds on.
    for (int i = 0; i < n; ++i) out->push_back(values[i]);
    if (artificialAlias && !skip_artificial) {
      const int m = artificialAlias->get_forward(entry, &values, &scratch);
      for (int i = 0; i < m && out->size() < kMaxValues; ++i) out->push_back(values[i]);
    }
    return static_cast<int>(out->size());
  }
  if (!entryToAlias) return 0;
  const uint32_t c = entryToAlias->get(entry - firstEntryId);
  if (c == kNone || c < firstBaseId) return 0;
  // An entry's base ids are consecutive and each names the entry back; the run ends at the
  // first that does not (the next entry's, or one a writer that died left behind).
  const uint32_t end = get_num_base_ids();
  // With ids from 500 on and aliasToEntry holding 700, 700, 701, entry 700 starts at 500, takes
  // 500 and 501, and stops at 502.
  for (uint32_t b = c; b < end && out->size() < kMaxValues; ++b) {
    if (aliasToEntry->get(b - firstBaseId) != entry) break;
    out->push_back(b);
  }
  return static_cast<int>(out->size());
}

int DastInstantFieldExt::get_entry_ids(uint32_t base_id, std::vector<uint32_t>* out) {
  out->clear();
  const uint32_t end_entry = get_num_entry_ids();
  // Here base_id may also be a built one, as built strings collect instant entries too. The lower
  // limit was given to the list in set_from_limit(); the upper one is applied here.
  if (baseToEntry) {
    AceAttach scratch;
    uint32_t* values = nullptr;
    const int n = baseToEntry->get_forward(base_id, &values, &scratch);
    for (int i = 0; i < n; ++i)
      if (values[i] >= firstEntryId && values[i] < end_entry) out->push_back(values[i]);
    return static_cast<int>(out->size());
  }
  if (!aliasToEntry || base_id < firstBaseId || base_id < fromBaseId ||
      base_id >= get_num_base_ids())
    return 0;
  const uint32_t e = aliasToEntry->get(base_id - firstBaseId);
  // At most one entry, since ids are not shared in a basic field.
  if (e != kNone && e >= fromEntryId && e < end_entry) out->push_back(e);
  return static_cast<int>(out->size());
}

uint32_t DastInstantFieldExt::get_base_id(const char* text) {
  if (!stringIndex || !text) return kNone;
  const uint32_t id = stringIndex->get_id(text);
  // The index may know strings that the active snapshot must not show. The writer avoids this cut
  // by asking the index itself in insert_advanced(), or a hidden string would get a second id.
  return id != kNone && id < get_num_base_ids() ? id : kNone;
}

const char* DastInstantFieldExt::get_string(uint32_t base_id, AceAttach* arena) {
  // Built ids give null too; callers with mixed ids ask the field for those, as get_entry_string()
  // does.
  if (base_id < firstBaseId || base_id >= get_num_base_ids()) return nullptr;
  if (stringIndex) return stringIndex->get_string(base_id, arena);
  DastBaseMethod* method = field->method();
  return method ? method->show(base_id, arena) : nullptr;
}

int DastInstantFieldExt::get_alias(uint32_t base_id, std::vector<uint32_t>* out) {
  out->clear();
  if (!aliasArray || base_id < firstBaseId || base_id >= get_num_base_ids()) return 0;
  AceAttach scratch;
  uint32_t* values = nullptr;
  const int n = aliasArray->get_forward(base_id, &values, &scratch);
  // `out` stays flat while the result counts pairs: {812, 5, 813, 9} returns 2. An alias id whose
  // penalty is not yet appended is left out.
  for (int i = 0; i + 1 < n; i += 2) {
    out->push_back(values[i]);
    out->push_back(values[i + 1]);
  }
  return static_cast<int>(out->size() / 2);
}

const char* DastInstantFieldExt::get_entry_string(uint32_t entry, AceAttach* arena) {
  // Rebuilds the text that split_values() took apart, so append_entry() can compare it with the
  // next record's text. The result lives in `arena`; null means the entry has no readable value.
  std::vector<uint32_t> ids;
  // The values themselves: interval runs compare them, not their aliases.
  if (get_base_ids(entry, &ids, true) <= 0) return nullptr;
  std::string joined;
  bool any = false;
  for (uint32_t b : ids) {
    const char* s = b == 0            ? ""
                    : b < firstBaseId ? field->get_string_by_baseid(b, arena)
                                      : get_string(b, arena);
    if (!s) continue;
    // The flag is needed because an empty `joined` does not mean "no value yet": the values "" and
    // "b" must give "|b", not "b".
    if (any) joined += '|';
    joined += s;
    any = true;
  }
  return any ? arena->attach(joined.c_str(), static_cast<int64_t>(joined.size())) : nullptr;
}

uint32_t DastInstantFieldExt::get_entry_id_ext(uint32_t record, uint32_t* from, uint32_t* to) {
  const uint32_t end = get_num_record_ids();
  if (record < firstRecordId || record < fromRecordId || record >= end) return kNone;
  if (!recordToEntry) {
    // The range is written only when both pointers are given.
    if (from && to) {
      *from = record;
      *to = record + 1;
    }
    return record;
  }
  const uint32_t entry = recordToEntry->get(record - firstRecordId);
  if (entry == kNone) return kNone;
  if (from && to) {
    // The range is cut to what is visible: for an entry over 1000 to 1010, a lower limit of 1004
    // and a record end of 1008 give 1004 to 1008. A missing upper boundary means the entry is just
    // being written, as append_entry() sets recordToEntry first; the record end stands in for it.
    const uint32_t lo = entryToRecord->get(entry - firstEntryId);
    const uint32_t hi = entryToRecord->get(entry - firstEntryId + 1);
    *from = std::max(lo, fromRecordId);
    *to = std::min(hi == kNone ? end : hi, end);
  }
  return entry;
}

uint32_t DastInstantFieldExt::get_start_record_id(uint32_t entry) {
  if (entry < firstEntryId || entry < fromEntryId || entry >= get_num_entry_ids()) return kNone;
  // Without intervals the entry number is the record number.
  if (!entryToRecord) return std::max(entry, fromRecordId);
  return std::max(entryToRecord->get(entry - firstEntryId), fromRecordId);
}

uint32_t DastInstantFieldExt::get_end_record_id(uint32_t entry) {
  if (entry < firstEntryId || entry < fromEntryId || entry >= get_num_entry_ids()) return kNone;
  const uint32_t end = get_num_record_ids();
  // The entry covers a single record here, so its exclusive end is the next number.
  if (!entryToRecord) return std::min(entry + 1, end);
  const uint32_t hi = entryToRecord->get(entry - firstEntryId + 1);
  return std::min(hi == kNone ? end : hi, end);
}

int DastInstantFieldExt::scan(TeraScanGraph* graph, DastOptions::Call call, AceReporter* rep) {
  // Without an index there is nothing to compare; an extendable method received its strings
  // through feed().
  if (!graph || !stringIndex) return 0;
  const uint32_t end = get_num_base_ids();
  const uint32_t begin = std::max(fromBaseId, firstBaseId);
  if (begin >= end) return 0;
  for (int i = 0; i < graph->get_num_nodes(); ++i)
    for (TeraScanGraph::Edge* e = graph->get_node(i)->edges; e; e = e->next) {
      TeraResult* result = e->result;
      if (!result) continue;
      // Keeps a query parsed here alive until this edge is finished; a query the result already
      // has is only borrowed.
      TeraQueryRef own;
      TeraQuery* query = result->query;
      if (!query) {
        if (!result->query_string) continue;
        own = field->eval(result->query_string, call, 0, rep);
        query = own.get();
        if (!query) continue;
      }
      // A candidate keeps pointing at its text, so the text of a hit is copied to the result's
      // arena, while `scratch` is emptied for each string.
      AceAttach* arena = &result->arena.arena;
      AceAttach scratch;
      std::vector<uint32_t> entries;
      for (uint32_t b = begin; b < end; ++b) {
        scratch.release();
        const char* s = stringIndex->get_string(b, &scratch);
        if (!s) continue;
        const int q = query->compare(s);
        // Zero or less is no match; a positive score must also pass the result's own test.
        if (q <= 0 || !result->accept(q)) continue;
        // A string whose records are all hidden is no candidate.
        if (get_entry_ids(b, &entries) == 0) continue;
        result->add(q, new TeraCand(b, arena->attach(s)));
      }
    }
  return 0;
}

// --- snapshots ------------------------------------------------------------------------------

uint32_t DastInstantFieldExt::snapshot_len() const {
  // Three words of its own, then the parts. The length, and the order in create_snapshot(),
  // activate_snapshot() and clean_snapshot(), must agree, because the words carry no names. The
  // plain arrays have no words: the record and base id ends limit them.
  return 3 + (baseToEntry ? baseToEntry->snapshot_len() : 0) +
         (entryToBase ? entryToBase->snapshot_len() : 0) +
         (stringIndex ? stringIndex->snapshot_len() : 0) +
         (aliasArray ? aliasArray->snapshot_len() : 0) +
         (artificialAlias ? artificialAlias->snapshot_len() : 0);
}

void DastInstantFieldExt::trace(const char* operation) const {
  if (!ace_instant_verbose()) return;
  AceReporter* r = AceReporter::use_default();
  r->printf("[IU_VERBOSE] %s DastInstantFieldExt::hasDataLoaded = %u\n", operation,
            hasDataLoaded ? 1u : 0u);
  r->printf("[IU_VERBOSE] %s DastInstantFieldExt::toRecordId = %u\n", operation, toRecordId);
  r->printf("[IU_VERBOSE] %s DastInstantFieldExt::numBaseIds = %u\n", operation, numBaseIds);
}

int DastInstantFieldExt::create_snapshot(SnapshotIter* iter) const {
  const bool loaded =
      sharedDataLoad &&
      std::atomic_ref<uint8_t>(sharedDataLoad->hasDataLoaded).load(std::memory_order_acquire);
  iter->append(loaded ? 1 : 0);
  iter->append(live_record_end());
  const uint32_t last = sharedItem ? load_word(sharedItem->lastBaseId) : firstBaseId - 1;
  // Stored as an exclusive end, the form get_num_base_ids() returns. Without the shared item it is
  // firstBaseId, an empty range.
  iter->append(last + 1);
  int n = 3;
  if (baseToEntry) n += baseToEntry->create_snapshot(iter);
  if (entryToBase) n += entryToBase->create_snapshot(iter);
  if (stringIndex) n += stringIndex->create_snapshot(iter);
  if (aliasArray) n += aliasArray->create_snapshot(iter);
  if (artificialAlias) n += artificialAlias->create_snapshot(iter);
  if (ace_instant_verbose()) {
    AceReporter* r = AceReporter::use_default();
    r->printf("[IU_VERBOSE] Create DastInstantFieldExt::hasDataLoaded = %u\n", loaded ? 1u : 0u);
    r->printf("[IU_VERBOSE] Create DastInstantFieldExt::toRecordId = %u\n", live_record_end());
    r->printf("[IU_VERBOSE] Create DastInstantFieldExt::numBaseIds = %u\n", last + 1);
  }
  return n;
}

int DastInstantFieldExt::activate_snapshot(SnapshotIter* iter) {
  // Without an iterator nothing changes and no word is consumed.
  if (!iter) return 0;
  // The three fetches must stay in the order of the appends in create_snapshot(). From here on the
  // readers use these numbers instead of the live ones.
  hasDataLoaded = iter->fetch() != 0;
  toRecordId = iter->fetch();
  numBaseIds = iter->fetch();
  int n = 3;
  if (baseToEntry) n += baseToEntry->activate_snapshot(iter);
  if (entryToBase) n += entryToBase->activate_snapshot(iter);
  if (stringIndex) n += stringIndex->activate_snapshot(iter);
  if (aliasArray) n += aliasArray->activate_snapshot(iter);
  if (artificialAlias) n += artificialAlias->activate_snapshot(iter);
  trace("Activate");
  return n;
}

int DastInstantFieldExt::release_snapshot() {
  // The extension's own limits go first, so they are lifted even if one of the parts fails below.
  // The local flag no longer counts once both limits are gone, since has_data_loaded() then reads
  // the shared one.
  toRecordId = kSnapshotNoLimit;
  numBaseIds = kSnapshotNoLimit;
  hasDataLoaded = false;
  trace("Release");
  if (baseToEntry && baseToEntry->release_snapshot() < 0)
    return ACE_ERROR("baseToEntry->release_snapshot()", -1, -1);
  if (entryToBase && entryToBase->release_snapshot() < 0)
    return ACE_ERROR("entryToBase->release_snapshot()", -1, -1);
  if (stringIndex && stringIndex->release_snapshot() < 0)
    return ACE_ERROR("stringIndex->release_snapshot()", -1, -1);
  if (aliasArray && aliasArray->release_snapshot() < 0)
    return ACE_ERROR("aliasArray->release_snapshot()", -1, -1);
  if (artificialAlias && artificialAlias->release_snapshot() < 0)
    return ACE_ERROR("artificialAlias->release_snapshot()", -1, -1);
  return 0;
}

int DastInstantFieldExt::clean_snapshot(SnapshotIter* iter) {
  // The values are dropped, but the words must be consumed so that each part finds its own at the
  // iterator's position.
  iter->fetch();
  iter->fetch();
  iter->fetch();
  int n = 3;
  if (baseToEntry) n += baseToEntry->clean_snapshot(iter);
  if (entryToBase) n += entryToBase->clean_snapshot(iter);
  if (stringIndex) n += stringIndex->clean_snapshot(iter);
  if (aliasArray) n += aliasArray->clean_snapshot(iter);
  if (artificialAlias) n += artificialAlias->clean_snapshot(iter);
  return n;
}

// --- sort keys and limits -------------------------------------------------------------------

uint64_t DastInstantFieldExt::get_lexicographic_sort_key(uint32_t base_id) {
  // Ids outside the visible instant range get kNoKey, as does a field without an index.
  if (!stringIndex || base_id < firstBaseId || base_id >= get_num_base_ids()) return kNoKey;
  return stringIndex->get_lexicographic_sort_key(base_id);
}

uint32_t DastInstantFieldExt::get_first_base_id_ext(uint32_t* main_position,
                                                    AceInstantSortCursor* walk) {
  if (!stringIndex) return kNone;
  // A caller without a cursor uses the extension's single sortWalk, so two walks at the same time
  // need cursors of their own. The index answers with a position, which becomes an id by adding
  // firstBaseId.
  const uint32_t at =
      stringIndex->strings().sorted().first_in_order(walk ? walk : &sortWalk, main_position);
  return at == kNone ? kNone : firstBaseId + at;
}

uint32_t DastInstantFieldExt::get_next_base_id_ext(uint32_t* main_position,
                                                   AceInstantSortCursor* walk) {
  if (!stringIndex) return kNone;
  // Continues from where the cursor stands, so it needs the same `walk` as the
  // get_first_base_id_ext() call that began the walk.
  const uint32_t at =
      stringIndex->strings().sorted().next_in_order(walk ? walk : &sortWalk, main_position);
  return at == kNone ? kNone : firstBaseId + at;
}

int64_t DastInstantFieldExt::get_main_index_pos(uint32_t base_id) {
  if (!stringIndex || base_id < firstBaseId || base_id >= get_num_base_ids()) return -1;
  // The index wants its own position here, not a base id.
  return stringIndex->get_main_index_pos(base_id - firstBaseId);
}

uint32_t DastInstantFieldExt::get_first_base_id(uint32_t entry) {
  std::vector<uint32_t> ids;
  // Values come before aliases in the list, so an alias is returned only if the entry has no
  // value.
  return get_base_ids(entry, &ids) > 0 ? ids[0] : kNone;
}

namespace {

// Appends one item to the container, doubling its array (two places at first).
void add_limit(LimitsContainer* container, const LimitStruct* item, uint32_t base_id) {
  // Capacities run 2, 4, 8 and so on. The arena provides each new array and the old one is left in
  // it, not freed here.
  if (container->count == container->capacity) {
    const int capacity = std::max(2, 2 * container->capacity);
    auto* grown = container->arena->alloc_array<LimitStruct>(capacity);
    std::copy(container->items, container->items + container->count, grown);
    container->items = grown;
    container->capacity = capacity;
  }
  LimitStruct& added = container->items[container->count++];
  // Everything else is taken over from the query's item; only the id range is narrowed to one
  // string, from 512 to 513 for base id 512.
  added = *item;
  added.from_id = base_id;
  added.to_id = base_id + 1;
}

// The same empty string on both sides names the empty value, which no instant string adds.
bool names_blank(const LimitStruct* item) {
  auto blank = [](const char* s) {
    return !*s || !std::strcmp(s, kTeraBlankString) || !std::strcmp(s, "<PL_EMPTY>");
  };
  // Both sides must be the same spelling: "" with "" names the empty value, while "" with
  // "<PL_EMPTY>" does not. A null side is an open bound and never matches.
  return item->from && item->to && !std::strcmp(item->from, item->to) && blank(item->from);
}

}  // namespace

int DastInstantFieldExt::limit_query_string(LimitsContainer* container, const LimitStruct* item) {
  if (!container || !container->arena || !item || !stringIndex) return 0;
  if (names_blank(item)) return 0;
  // A null or empty bound leaves that side open.
  const char* lower = item->from && *item->from ? item->from : nullptr;
  const char* upper = item->to && *item->to ? item->to : nullptr;
  const uint32_t end = get_num_base_ids();
  int added = 0;
  AceAttach scratch;
  // Instant ids follow the order of appending, not the sort order, so matching strings form no id
  // range. Each string is tested and gets an item of its own.
  for (uint32_t b = std::max(fromBaseId, firstBaseId); b < end; ++b) {
    scratch.release();
    const char* s = stringIndex->get_string(b, &scratch);
    // Also passes over the empty strings that get_next_base_id() puts in to fill gaps.
    if (!s || !*s) continue;
    // The bounds as the built field's limits take them: the upper one in its limit mode.
    if (lower && field->compare_collation(lower, s, 0) > 0) continue;
    if (upper && field->compare_collation(upper, s, 1) < 0) continue;
    add_limit(container, item, b);
    ++added;
  }
  return added;
}

int DastInstantFieldExt::limit_query_method(LimitsContainer* container, const LimitStruct* item) {
  if (!container || !container->arena || !item) return 0;
  if (names_blank(item)) return 0;
  DastBaseMethod* method = field->method();
  // The strings come from the method here, which serves fields that keep no index.
  if (!method) return 0;
  const char* lower = item->from && *item->from ? item->from : nullptr;
  const char* upper = item->to && *item->to ? item->to : nullptr;
  const uint32_t end = get_num_base_ids();
  int added = 0;
  AceAttach scratch;
  for (uint32_t b = std::max(fromBaseId, firstBaseId); b < end; ++b) {
    scratch.release();
    const char* s = method->show(b, &scratch);
    // Each id in the visible range should have a string in the method, so a missing one ends the
    // call with -1 instead of being skipped as in limit_query_string().
    if (!s) return ACE_ERROR("method->show(base id)", static_cast<int>(b), -1);
    // The lower bound is compared by bytes, not by the field's collation.
    if (lower && std::strcmp(lower, s) > 0) continue;
    if (upper && TeraAscii::compare(upper, s, 1) <= 0) continue;
    add_limit(container, item, b);
    ++added;
  }
  return added;
}
