// The instant-update extension of the multi-word index.
#include "kernel/tera/multi/tera_multi_ext.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_idmap.h"
#include "kernel/ace/ace_inst_trace.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/tera/index/tera_auto_instant.h"
#include "kernel/tera/index/tera_edit_inst.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/text/tera_map.h"

// Additions enter through the append and update methods, which number new words after the
// dictionary and new records after the stored ones, and the get methods read them back, some
// joined to the built lists. The constructor only ties the parts to one shared memory; create or
// load must succeed before the shared maxima can be used. Creating, activating and cleaning a
// snapshot visit the parts in one common order, since each part takes its words from the iterator
// where the one before it stopped. While a snapshot is active, snapMaxWords and snapMaxLine hold
// its maxima; -1 sends readers to the shared values.
TeraMultiExt::TeraMultiExt(AceFileMapMem* mem, const TeraMap* map, uint32_t first_instant_id,
                           uint32_t stored_records, int32_t dictionary_words, int32_t max_words,
                           int32_t max_line, bool has_reverse, bool has_fast, bool separator_token,
                           bool single_auto, int auto_option, const TeraTransform* phonetic)
    : fileMap(mem),
      infoHandleExt(mem, 0),
      revInfoHandleExt(has_reverse ? std::make_unique<AceInstMultiInfo>(mem, 0) : nullptr),
      singleInfoExt(mem, 0),
      fastSingleExt(has_fast ? std::make_unique<AceInstMultiInfo>(mem, 0) : nullptr),
      stringArrayExt(mem, static_cast<uint32_t>(dictionary_words)),
      autoStructExt(single_auto ? std::make_unique<TeraAutoInstant>(map, mem, auto_option, phonetic)
                                : nullptr),
      editStructExt(single_auto ? nullptr : std::make_unique<TeraInstEdit>(mem, map, 0, phonetic)),
      compHeapExt(mem, stored_records),
      tokenLengthsExt(mem, 1024, 0),
      maxWords(max_words),
      maxLine(max_line),
      dictWords(dictionary_words),
      storedRecords(stored_records),
      separatorToken(separator_token ? 1 : 0),
      firstInstantId(first_instant_id) {
  // Readers without an active snapshot see everything published, the new words too.
  if (autoStructExt) autoStructExt->set_live_walks(true);
}

TeraMultiExt::~TeraMultiExt() = default;

// The constructor picks one of the two indexes by a single flag, so this is never null, and the
// snapshot methods can use the result without a test.
AceSnapshotInterface* TeraMultiExt::word_index() const {
  if (autoStructExt) return autoStructExt.get();
  return editStructExt.get();
}

// Stops at the first item that fails. sharedMultiExtData is set last, so after a failed first
// create the maxima still come from the constructor's values.
int TeraMultiExt::create() {
  if (autoStructExt && autoStructExt->ext_create() < 0)
    return ACE_ERROR("autoStructExt->ext_create()", -1, -1);
  if (editStructExt && editStructExt->ext_create() < 0)
    return ACE_ERROR("editStructExt->ext_create()", -1, -1);
  if (infoHandleExt.create() < 0) return ACE_ERROR("infoHandleExt.create()", -1, -1);
  if (revInfoHandleExt && revInfoHandleExt->create() < 0)
    return ACE_ERROR("revInfoHandleExt->create()", -1, -1);
  if (singleInfoExt.create() < 0) return ACE_ERROR("singleInfoExt.create()", -1, -1);
  if (fastSingleExt && fastSingleExt->create() < 0)
    return ACE_ERROR("fastSingleExt->create()", -1, -1);
  if (stringArrayExt.create() < 0) return ACE_ERROR("stringArrayExt.create()", -1, -1);
  if (compHeapExt.create() < 0) return ACE_ERROR("compHeapExt.create()", -1, -1);
  if (tokenLengthsExt.create() < 0) return ACE_ERROR("tokenLengthsExt.create()", -1, -1);
  auto* shared = fileMap->create_item<TeraMultiExtSharedData>();
  if (!shared) return ACE_ERROR("create_item<TeraMultiExtSharedData>()", -1, -1);
  shared->maxWords = maxWords;
  shared->maxLine = maxLine;
  shared->signature = static_cast<uint32_t>(magic_number(TeraMultiExtSharedData::kTag));
  // From here on the shared item is what readers without a snapshot consult; maxWords and maxLine
  // were only its starting values.
  sharedMultiExtData = shared;
  return 0;
}

// The sequence has to mirror create, and the flags given to the constructor must be those used
// there, because they decide which optional items are expected.
int TeraMultiExt::load() {
  if (autoStructExt && autoStructExt->ext_load() < 0)
    return ACE_ERROR("autoStructExt->ext_load()", -1, -1);
  if (editStructExt && editStructExt->ext_load() < 0)
    return ACE_ERROR("editStructExt->ext_load()", -1, -1);
  if (infoHandleExt.load() < 0) return ACE_ERROR("infoHandleExt.load()", -1, -1);
  if (revInfoHandleExt && revInfoHandleExt->load() < 0)
    return ACE_ERROR("revInfoHandleExt->load()", -1, -1);
  if (singleInfoExt.load() < 0) return ACE_ERROR("singleInfoExt.load()", -1, -1);
  if (fastSingleExt && fastSingleExt->load() < 0) return ACE_ERROR("fastSingleExt->load()", -1, -1);
  if (stringArrayExt.load() < 0) return ACE_ERROR("stringArrayExt.load()", -1, -1);
  if (compHeapExt.load() < 0) return ACE_ERROR("compHeapExt.load()", -1, -1);
  if (tokenLengthsExt.load() < 0) return ACE_ERROR("tokenLengthsExt.load()", -1, -1);
  // The maxima found here stay as they are, since another process may have raised them; the
  // constructor's values are not written over them.
  sharedMultiExtData = fileMap->attach_item<TeraMultiExtSharedData>();
  if (!sharedMultiExtData) return ACE_ERROR("sharedMultiExtData", -1, -1);
  return 0;
}

// The text is appended first because the string index hands out the id under which the word index
// then enters the word. There is no duplicate test here; a writer asks get_published_singleword_id
// beforehand.
uint32_t TeraMultiExt::append_singleword(const char* word) {
  const uint32_t id = stringArrayExt.append_string(word);
  if (id == AceInstantIndex::kNone) return ACE_ERROR("stringArrayExt.append_string", -1, kNone);
  // The two indexes report failure differently: the automaton with a negative number, the edit
  // index with its own kNone.
  if (autoStructExt ? autoStructExt->append_entry(id, word) < 0
                    : editStructExt->append_entry(id, word) == TeraInstEdit::kNone)
    return ACE_ERROR("word index ->append_entry", -1, kNone);
  return id;
}

uint32_t TeraMultiExt::get_singleword_id(const char* word) {
  return stringArrayExt.get_id(word);
}

// The search gives a position among the new words, counted from 0, so position 3 after a
// dictionary of 1000 words is id 1003. A miss must be caught before the addition, or kNone would
// wrap round to 999, which looks like a dictionary word.
uint32_t TeraMultiExt::get_published_singleword_id(const char* word) {
  const uint32_t position = stringArrayExt.strings().search(word);
  return position == AceFileMapIndex::kNone ? kNone : position + static_cast<uint32_t>(dictWords);
}

uint32_t TeraMultiExt::get_published_multiword_id(const char* text) {
  const uint32_t position = compHeapExt.strings().search(text);
  return position == AceFileMapIndex::kNone ? kNone : position + storedRecords;
}

const char* TeraMultiExt::get_singleword(uint32_t id, AceAttach* arena) {
  return stringArrayExt.get_string(id, arena);
}

char* TeraMultiExt::get_singleword_copy(uint32_t id, AceAttach* arena) {
  return stringArrayExt.get_string_copy(id, arena);
}

int TeraMultiExt::get_singleword_infos(uint32_t word, uint32_t** records, AceAttach* arena) {
  return singleInfoExt.get_forward(word, records, arena);
}

// Any non-negative answer of the automaton becomes 0, while the edit index's answer is passed on
// unchanged.
int TeraMultiExt::resolve(TeraResult* result) {
  if (!result) return ACE_ERROR("result", -1, -1);
  if (autoStructExt) return autoStructExt->resolve(result) < 0 ? -1 : 0;
  return editStructExt->resolve(result);
}

int TeraMultiExt::merge(TeraResult* result, TeraResult* other) {
  if (!result) return ACE_ERROR("result", -1, -1);
  if (!other) return 0;
  return result->add_cands_from(other);
}

// The record number is predicted from the published count, not the visible one, since the length
// must be stored under it before the text exists: 500 stored records and 7 published additions
// give 507. Two appends running at once could predict the same number, so callers must let them
// run one after another.
uint32_t TeraMultiExt::append_multiword(const char* text, uint16_t token_length, uint32_t record_id,
                                        const AceIdMap* info_handle) {
  // The length goes first: a record is reached only after its number is published.
  const uint32_t next = storedRecords + compHeapExt.strings().count();
  if (tokenLengthsExt.set(next, token_length) < 0)
    return ACE_ERROR("tokenLengthsExt.set", -1, kNone);
  const uint32_t n = compHeapExt.append_string(text);
  if (n == AceInstantIndex::kNone) return ACE_ERROR("compHeapExt.append_string", -1, kNone);
  // A difference means the length was stored under another number than the text received, as when
  // a second append came in between.
  if (n != next) return ACE_ERROR("record number", -1, kNone);
  if (update_info_handle(n, record_id, info_handle) < 0)
    return ACE_ERROR("update_info_handle", -1, kNone);
  return n;
}

// The form of the key's built list decides what is appended, because readers get the added values
// directly behind that list and must be able to read both as one. A built range list 0, 5, 9 that
// takes the value 42 continues with 42, 43, which reads as [5, 9) and [42, 43).
int TeraMultiExt::add_pair(AceInstMultiInfo* relation, AceInstMultiInfo* reverse, uint32_t key,
                           uint32_t value, const AceIdMap* built, uint32_t limit) {
  if (!built) return -1;
  // Keys at or above the limit are additions with no built list and take the plain value; the test
  // against numKeys keeps the lookup inside the built map.
  if (key < limit && key < built->numKeys) {
    AceIdMap::Ids list = built->get(key);
    // A lone 0 is the skip list. It must be told from the range form, which also begins with 0,
    // and it counts as success although nothing is stored.
    if (list.count == 1 && list.ids[0] == 0) return 0;
    if (list.count > 1 && list.ids[0] == 0) {
      if (relation->append(key, value) < 0 || relation->append(key, value + 1) < 0)
        return ACE_ERROR("relation->append(range)", -1, -1);
      // The reverse relation takes the value alone, as value + 1 is only the exclusive end of the
      // range and no real partner of the key.
      if (reverse && reverse->append(value, key) < 0) return ACE_ERROR("reverse->append", -1, -1);
      return 0;
    }
  }
  if (relation->append(key, value) < 0) return ACE_ERROR("relation->append", -1, -1);
  if (reverse && reverse->append(value, key) < 0) return ACE_ERROR("reverse->append", -1, -1);
  return 0;
}

// A record just added lies at or above storedRecords and so gets its id as a plain value; the
// built list matters only when a stored record receives a further id. This is the one relation
// that also feeds the reverse side.
int TeraMultiExt::update_info_handle(uint32_t record, uint32_t record_id, const AceIdMap* built) {
  return add_pair(&infoHandleExt, revInfoHandleExt.get(), record, record_id, built, storedRecords);
}

int TeraMultiExt::update_single_info(uint32_t word, uint32_t record, const AceIdMap* built) {
  return add_pair(&singleInfoExt, nullptr, word, record, built, static_cast<uint32_t>(dictWords));
}

// Without a fast relation this succeeds and does nothing, so callers need not ask has_fast first.
int TeraMultiExt::update_fast_single(uint32_t word, uint32_t record_id, const AceIdMap* built) {
  if (!fastSingleExt) return 0;
  return add_pair(fastSingleExt.get(), nullptr, word, record_id, built,
                  static_cast<uint32_t>(dictWords));
}

const char* TeraMultiExt::get_multiword(uint32_t record, AceAttach* arena) {
  return compHeapExt.get_string(record, arena);
}

char* TeraMultiExt::get_multiword_copy(uint32_t record, AceAttach* arena) {
  return compHeapExt.get_string_copy(record, arena);
}

// For "ab cd" with a blank as separator the result is 4 without a map, 5 bytes less 1 separator.
// With a map the tokens are counted up to their terminating zero, and the separators are taken off
// only if separatorToken says they became tokens. A failed conversion counts as 0.
uint16_t TeraMultiExt::get_record_length(const char* text, const TeraMap* map,
                                         char separator) const {
  if (!text) return 0;
  size_t separators = 0;
  for (const char* p = text; *p; ++p)
    if (*p == separator) ++separators;
  if (!map) return static_cast<uint16_t>(std::strlen(text) - separators);
  AceAttach scratch;
  const unsigned char* tokens = map->convert(text, false, &scratch);
  size_t length = tokens ? std::strlen(reinterpret_cast<const char*>(tokens)) : 0;
  // The min keeps the unsigned subtraction from wrapping when the conversion gave fewer tokens
  // than the text has separators.
  if (separatorToken) length -= std::min(length, separators);
  return static_cast<uint16_t>(length);
}

// The array is indexed by the full record number, as append_multiword stores it, not by the
// position among the additions.
int TeraMultiExt::get_token_length(uint32_t record) {
  if (record < storedRecords) return 0;
  return tokenLengthsExt.get(record);
}

// This follows the active snapshot and can lag behind the published count, so it must not be used
// to number the next record.
uint32_t TeraMultiExt::num_records() {
  return storedRecords + compHeapExt.get_size();
}

int TeraMultiExt::get_infos(uint32_t word, const AceIdMap* built, const uint32_t** ids,
                            AceAttach* arena) {
  return singleInfoExt.get_forward(word, built, ids, arena);
}

// Without a fast extension the built list alone is the answer and the arena stays unused; a word
// beyond the built keys gives null and 0.
int TeraMultiExt::get_fast_infos(uint32_t word, const AceIdMap* built, const uint32_t** ids,
                                 AceAttach* arena) {
  if (!fastSingleExt) {
    *ids = nullptr;
    if (!built || word >= built->numKeys) return 0;
    AceIdMap::Ids got = built->get(word);
    *ids = got.ids;
    return got.count;
  }
  return fastSingleExt->get_forward(word, built, ids, arena);
}

uint32_t TeraMultiExt::get_multiword_id(uint32_t record_id) {
  return revInfoHandleExt ? revInfoHandleExt->get_first(record_id) : kNone;
}

// The snapshot's value wins, then the shared one, then the constructor's. The test is >= 0, so a
// snapshotted maximum of 0 still counts. The shared read is atomic because other processes may
// raise the value meanwhile.
int TeraMultiExt::get_max_words() const {
  if (snapMaxWords >= 0) return snapMaxWords;
  return sharedMultiExtData ? std::atomic_ref<int32_t>(sharedMultiExtData->maxWords).load()
                            : maxWords;
}

int TeraMultiExt::get_max_line() const {
  if (snapMaxLine >= 0) return snapMaxLine;
  return sharedMultiExtData ? std::atomic_ref<int32_t>(sharedMultiExtData->maxLine).load()
                            : maxLine;
}

// A failed exchange reloads `old`, so the loop body has nothing to do. If the shared value is 5
// and writers bring 7 and 9, and 9 gets in first, the writer of 7 reloads 9, finds it is not below
// 7 and stops. Before create or load the call has no effect.
void TeraMultiExt::set_shared_max_words(int32_t n) {
  if (!sharedMultiExtData) return;
  std::atomic_ref<int32_t> v(sharedMultiExtData->maxWords);
  for (int32_t old = v.load(); old < n && !v.compare_exchange_weak(old, n);) {
  }
}

// The two maxima are raised independently, so a reader may see one already raised and the other
// not yet.
void TeraMultiExt::set_shared_max_line(int32_t n) {
  if (!sharedMultiExtData) return;
  std::atomic_ref<int32_t> v(sharedMultiExtData->maxLine);
  for (int32_t old = v.load(); old < n && !v.compare_exchange_weak(old, n);) {
  }
}

// A shared value of -1 means that no shared item is attached, a snapshotted one that no snapshot
// is active.
void TeraMultiExt::print() {
  AceReporter* r = AceReporter::use_default();
  const int32_t shared_words =
      sharedMultiExtData ? std::atomic_ref<int32_t>(sharedMultiExtData->maxWords).load() : -1;
  const int32_t shared_line =
      sharedMultiExtData ? std::atomic_ref<int32_t>(sharedMultiExtData->maxLine).load() : -1;
  r->printf("number of main single words: %d\n", dictWords);
  r->printf("maxWords: shared %d, snapshotted %d\n", shared_words, snapMaxWords);
  r->printf("maxLine:  shared %d, snapshotted %d\n", shared_line, snapMaxLine);
  r->printf("firstInstantId: %d\n", static_cast<int>(firstInstantId));
  r->printf("Singlewords\n");
  stringArrayExt.print();
  r->printf("Multiwords\n");
  compHeapExt.print();
}

// This has to match the number of words create_snapshot appends, the leading 2 being the maxima; a
// part added there must be counted here too.
uint32_t TeraMultiExt::snapshot_len() const {
  return 2 + word_index()->snapshot_len() + infoHandleExt.snapshot_len() +
         (revInfoHandleExt ? revInfoHandleExt->snapshot_len() : 0) + singleInfoExt.snapshot_len() +
         (fastSingleExt ? fastSingleExt->snapshot_len() : 0) + stringArrayExt.snapshot_len() +
         compHeapExt.snapshot_len();
}

// The casts to unsigned make the released state of -1 print as 4294967295.
void TeraMultiExt::trace(const char* operation) const {
  if (!ace_instant_verbose()) return;
  AceReporter* r = AceReporter::use_default();
  r->printf("[IU_VERBOSE] %s TeraMultiExt::maxWords = %u\n", operation,
            static_cast<uint32_t>(snapMaxWords));
  r->printf("[IU_VERBOSE] %s TeraMultiExt::maxLine = %u\n", operation,
            static_cast<uint32_t>(snapMaxLine));
}

// The maxima are read from the shared item, not through get_max_words, so that a snapshot taken
// while another is active records the current values and not the older snapshot's.
int TeraMultiExt::create_snapshot(SnapshotIter* iter) const {
  const int32_t words =
      sharedMultiExtData ? std::atomic_ref<int32_t>(sharedMultiExtData->maxWords).load() : maxWords;
  const int32_t line =
      sharedMultiExtData ? std::atomic_ref<int32_t>(sharedMultiExtData->maxLine).load() : maxLine;
  iter->append(static_cast<uint32_t>(words));
  iter->append(static_cast<uint32_t>(line));
  if (ace_instant_verbose()) {
    AceReporter* r = AceReporter::use_default();
    // The position stands just behind the two words written above, so this must run before the
    // word index appends its own.
    r->printf("[IU_VERBOSE] Create TeraMultiExt::maxWords = %u\n", iter->position()[-2]);
    r->printf("[IU_VERBOSE] Create TeraMultiExt::maxLine = %u\n", iter->position()[-1]);
  }
  int n = 2 + word_index()->create_snapshot(iter);
  n += infoHandleExt.create_snapshot(iter);
  if (revInfoHandleExt) n += revInfoHandleExt->create_snapshot(iter);
  n += singleInfoExt.create_snapshot(iter);
  if (fastSingleExt) n += fastSingleExt->create_snapshot(iter);
  n += stringArrayExt.create_snapshot(iter);
  n += compHeapExt.create_snapshot(iter);
  return n;
}

// A null iterator changes nothing and returns 0. Otherwise the maxima are fetched first, in the
// order in which create_snapshot wrote them, and the return value counts the words consumed.
int TeraMultiExt::activate_snapshot(SnapshotIter* iter) {
  if (!iter) return 0;
  snapMaxWords = static_cast<int32_t>(iter->fetch());
  snapMaxLine = static_cast<int32_t>(iter->fetch());
  trace("Activate");
  int n = 2 + word_index()->activate_snapshot(iter);
  n += infoHandleExt.activate_snapshot(iter);
  if (revInfoHandleExt) n += revInfoHandleExt->activate_snapshot(iter);
  n += singleInfoExt.activate_snapshot(iter);
  if (fastSingleExt) n += fastSingleExt->activate_snapshot(iter);
  n += stringArrayExt.activate_snapshot(iter);
  n += compHeapExt.activate_snapshot(iter);
  return n;
}

// A failing part does not end the release: the remaining parts are still released, and the result
// is -1 if one or more of them failed.
int TeraMultiExt::release_snapshot() {
  snapMaxWords = -1;
  snapMaxLine = -1;
  trace("Release");
  int rc = 0;
  auto step = [&rc](int got, const char* what) {
    if (got < 0) rc = ACE_ERROR(what, got, -1);
  };
  step(word_index()->release_snapshot(),
       autoStructExt ? "autoStructExt->release_snapshot()" : "editStructExt->release_snapshot()");
  step(infoHandleExt.release_snapshot(), "infoHandleExt.release_snapshot()");
  if (revInfoHandleExt) step(revInfoHandleExt->release_snapshot(), "revInfoHandleExt");
  step(singleInfoExt.release_snapshot(), "singleInfoExt.release_snapshot()");
  if (fastSingleExt) step(fastSingleExt->release_snapshot(), "fastSingleExt");
  step(stringArrayExt.release_snapshot(), "stringArrayExt.release_snapshot()");
  step(compHeapExt.release_snapshot(), "compHeapExt.release_snapshot()");
  return rc;
}

int TeraMultiExt::clean_snapshot(SnapshotIter* iter) {
  if (!iter) return 0;
  // Both maxima are fetched only to move the iterator past them; without this every part below
  // would read its words two places too early. The active maxima are left alone, so the trace
  // shows those and not the skipped ones.
  iter->fetch();
  iter->fetch();
  trace("Clean");
  int n = 2 + word_index()->clean_snapshot(iter);
  n += infoHandleExt.clean_snapshot(iter);
  if (revInfoHandleExt) n += revInfoHandleExt->clean_snapshot(iter);
  n += singleInfoExt.clean_snapshot(iter);
  if (fastSingleExt) n += fastSingleExt->clean_snapshot(iter);
  n += stringArrayExt.clean_snapshot(iter);
  n += compHeapExt.clean_snapshot(iter);
  return n;
}
