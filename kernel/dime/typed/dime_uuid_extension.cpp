/*
 * Keeps UUID values in an item array linked to record numbers, and answers searches by value and
 * lookups by record. Loading the code registers the factory that creates this implementation.
 * `append_item` stores a value and links its record to it; `scan` walks the visible values, while
 * `show` goes from a record to its value. Both readers stay below the visible count and find
 * nothing while `fromLimit` is kNone.
 */
#include "kernel/dime/typed/dime_uuid_extension.h"

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_error.h"
#include "kernel/tera/result/tera_result.h"

namespace {

// A failed record -> items create is passed on as it came.
constexpr DimeInstantTexts kTexts = {
    .cls = "DimeUuidMethodExt",
    .limit = "toItemId",
    .create = {"valueArray.create()", "hitList.create()", nullptr},
    .load = {"valueArray.load()", "hitList.load()", "revList.load()"},
    .append = "valueArray.append(value)",
    .past_limit = nullptr,
    .link = {"hitList.append(item, info)", "revList.append(info, item)"},
    .release = {nullptr, nullptr},
};

DimeUuidMethodExt* make_extension(const DimeUuidMethodExt::Setup& setup) {
  return new DimeUuidInstantExt(setup);
}

const bool registered = [] {
  DimeUuidMethodExt::set_factory(&make_extension);
  return true;
}();

}  // namespace

int DimeUuidExtension_init() {
  return registered ? 1 : 0;
}

DimeUuidInstantExt::DimeUuidInstantExt(const Setup& setup)
    : items({.mem = setup.mem,
             .fill = setup.fill,
             .statics = 0,
             .hits = true,
             .hits_from = 0,
             .reverse = true,
             .first_base_id = setup.first_base_id},
            kTexts),
      firstId(setup.first_base_id),
      fromLimit(setup.first_base_id) {}

// `firstId` stays as constructed, so the range check in `append_item` does not move with this
// limit.
int DimeUuidInstantExt::set_from_limit(unsigned int first) {
  fromLimit = first;
  items.set_from_limit(first);
  return 0;
}

int DimeUuidInstantExt::append_item(uint32_t record, const Uuid& value) {
  // One writer at a time for all processes: the array appends at its published count.
  if (items.check_writer() != 0) return -1;
  if (record < firstId) return ACE_ERROR("info >= firstId", static_cast<int>(record), -1);
  // The value goes in first because the link needs the position it was given.
  const uint32_t item = items.append(value);
  if (item == kNone) return -1;
  if (items.link(record, item) != 0) return -1;
  return static_cast<int>(record);
}

int DimeUuidInstantExt::scan(const Uuid& value, const char* text, TeraResult* result) {
  if (fromLimit == kNone) return 0;
  // Read once: the walk keeps this bound even if items are appended meanwhile.
  const uint32_t n = items.visible();
  for (uint32_t item = 0; item < n; ++item) {
    const Uuid* at = items.values().get_ref(item);
    // A match does not end the walk: a value held by several items gives one candidate for each
    // that has records.
    if (!at || !at->equal(value)) continue;
    uint32_t* ids = nullptr;
    const int count = items.records_at(item, &ids, &result->arena.arena);
    if (count <= 0 || !ids) continue;
    result->add(255, new TeraCand(count, ids, text));
  }
  return 0;
}

const char* DimeUuidInstantExt::show(uint32_t record, bool capital, bool no_sep, AceAttach* arena) {
  if (fromLimit == kNone || record < fromLimit) return nullptr;
  const uint32_t item = items.position_of(record);
  // A position at or past the visible count is treated like a record without a value.
  if (item == kNone || item >= items.visible()) return nullptr;
  const Uuid* at = items.values().get_ref(item);
  return at ? at->show(capital, no_sep, arena) : nullptr;
}
