/*
 * Adapts an integer-keyed instant value store to the extension interface of the direct method.
 * Keys and records enter through append_item and add_hit and come back through scan, show and
 * get_item. Callers see positions that start at statics(), while the store counts its own keys
 * from 0, so the methods here add or subtract that offset. A static initializer installs the
 * factory.
 */
#include "kernel/dime/typed/dime_direct_extension.h"

#include <algorithm>
#include <charconv>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/tera/result/tera_result.h"

namespace {

constexpr DimeInstantTexts kTexts = {
    .cls = "DimeDirectMethodExt",
    .limit = "toItemId",
    .create = {"idxStorage->create()", "hitList->create()", "revList->create()"},
    .load = {"idxStorage->load()", "hitList->load()", "revList->load()"},
    .append = "idxStorage->append(key)",
    .past_limit = "position < 2^31",
    .link = {"hitList->append()", "revList->append()"},
    .release = {nullptr, nullptr},
};

DimeDirectMethodExt* make_extension(const DimeDirectMethodExt::Setup& setup) {
  return new DimeDirectInstantExt(setup);
}

const bool registered = [] {
  DimeDirectMethodExt::set_factory(&make_extension);
  return true;
}();

const char* key_text(int32_t key, AceAttach* arena) {
  // The longest int32_t text, "-2147483648", has 11 characters, so to_chars cannot run out of
  // room. It writes no terminating zero, which is why the length is passed on.
  char buffer[16];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, key);
  return arena->attach(buffer, end - buffer);
}

}  // namespace

int DimeDirectExtension_init() {
  return registered ? 1 : 0;
}

// Position -> records only for an indexed field, which the method tells by a first record.
DimeDirectInstantExt::DimeDirectInstantExt(const Setup& setup)
    : keys({.mem = setup.mem,
            .fill = -1,
            .statics = setup.static_positions,
            .hits = setup.first_base_id != 0,
            .hits_from = 0,
            .reverse = setup.reverse,
            .first_base_id = setup.first_base_id},
           kTexts),
      firstBaseId(setup.first_base_id) {}

int DimeDirectInstantExt::load() {
  if (const int rc = keys.load(); rc != 0) return rc;
  return fill_speedup_structure();
}

int DimeDirectInstantExt::fill_speedup_structure() {
  keys.catch_up();
  AceReporter::use_default()->ev_iprintf(kFilled, static_cast<int>(keys.known()));
  return 0;
}

int DimeDirectInstantExt::set_from_limit(unsigned int first) {
  keys.set_from_limit(first);
  return 0;
}

int DimeDirectInstantExt::append_item(int64_t key) {
  if (keys.check_writer() != 0) return -1;
  // The range is tested on the 64-bit value, before the cast to int could fold a large key onto a
  // small one: 4294967301 would become 5.
  if (key < 0 || key > DimeDirectMethod::kMaxKey) return ACE_ERROR("0 <= key <= kMaxKey", -1, -1);
  const int index = keys.intern(static_cast<int>(key));
  if (index < 0) return -1;
  // With 100 static positions, the key at index 3 is reported as position 103.
  return static_cast<int>(keys.statics() + static_cast<uint32_t>(index));
}

int DimeDirectInstantExt::get_forward(uint32_t position, const uint32_t** ids, AceAttach* arena) {
  AceInstMultiInfo* hits = keys.hits();
  if (!hits) return 0;
  // A null ids asks for the count alone; a negative size counts as 0.
  if (!ids) return std::max(hits->get_size(position), 0);
  uint32_t* out = nullptr;
  const int n = hits->get_forward(position, &out, arena);
  *ids = out;
  return n > 0 && out ? n : 0;
}

int DimeDirectInstantExt::scan(const DimeDirectQuery& query, TeraResult* result) {
  const uint32_t n = keys.visible();
  for (uint32_t i = 0; i < n; ++i) {
    const int key = keys.values().get(i);
    if (key < 0) continue;
    const int q = query.compare_item(key);
    // A negative answer ends the whole scan, not just this key; candidates already added stay and
    // the result is still 0.
    if (q < 0) break;
    // An exact lookup takes only keys inside the range, as the built recall does.
    if (query.type == DimeDirectMethod::EVAL_EXACT && q < 255) continue;
    // Asked before the text and the record list are made, so a refused key takes no arena space.
    if (!result->accept(q)) continue;
    const uint32_t position = keys.statics() + i;
    const char* text = key_text(key, &result->arena.arena);
    if (keys.hits()) {
      uint32_t* ids = nullptr;
      const int count = keys.records_at(position, &ids, &result->arena.arena);
      if (count > 0 && ids) result->add(q, new TeraCand(count, ids, text));
    } else {
      // Without record lists the position itself stands as the candidate.
      result->add(q, new TeraCand(position, text));
    }
  }
  return 0;
}

const char* DimeDirectInstantExt::show(uint32_t record, AceAttach* arena) {
  const uint32_t position = keys.position_of(record);
  if (position == kNone || position < keys.statics()) return nullptr;
  return get_item(position, arena);
}

const char* DimeDirectInstantExt::get_item(uint32_t item, AceAttach* arena) {
  const uint32_t statics = keys.statics();
  // The first test also guards the unsigned subtraction, which would wrap for item 5 with 10
  // statics.
  if (item < statics || item - statics >= keys.visible()) return nullptr;
  const int key = keys.values().get(item - statics);
  return key < 0 ? nullptr : key_text(key, arena);
}
