/*
 * Connects an edit index with the instant-update extension that holds the records added after the
 * build. A factory kept in one process-wide slot makes the extension, which must exist before
 * records are added. Each new record then becomes either a hit on a main-index entry or an entry
 * of its own, and its text is fetched later from the side that holds it.
 */
#include "kernel/dime/text/dime_edit_extension.h"

#include <atomic>

#include "kernel/ace/ace_error.h"
#include "kernel/dast/frame/dast_method.h"
#include "kernel/tera/index/tera_edit.h"
#include "kernel/tera/result/tera_result.h"

namespace {
// The slot is a function-local static, so a factory registered during the static initialisation of
// another source file finds it already constructed.
std::atomic<DimeEditExtension::Factory>& factory_slot() {
  static std::atomic<DimeEditExtension::Factory> slot{nullptr};
  return slot;
}
}  // namespace

void DimeEditExtension::set_factory(Factory factory) {
  factory_slot().store(factory);
}

DimeEditExtension::Factory DimeEditExtension::factory() {
  return factory_slot().load();
}

const char* dime_edit_show(const TeraEdit& index, DimeEditExtension* extension, bool enabled,
                           uint32_t id, AceAttach* arena) {
  // With first_record 1000 and first_entry 400, id 999 is read from the main index by record. Id
  // 1000 with entry 37 reads main-index entry 37, and with entry 400 it reads the extension.
  if (enabled && extension && id >= extension->first_record()) {
    const int64_t entry = extension->entry_of_record(id);
    if (entry < 0) return nullptr;
    if (entry < extension->first_entry())
      return index.get_entry(static_cast<unsigned>(entry), arena);
    return extension->get_entry(static_cast<uint32_t>(entry), arena);
  }
  return index.get_string(id, arena);
}

int dime_edit_extend(const TeraEdit& index, AceFileMapMem* mem, unsigned int first_record,
                     unsigned int type, DimeEditExtension** extension) {
  if (!mem) return ACE_ERROR("mem != null", -1, -1);
  const DimeEditExtension::Factory factory = DimeEditExtension::factory();
  if (!factory) return ACE_ERROR("DimeEditExtension::factory()", -1, -1);
  // The number of main-index entries becomes the first extension entry: with 400 entries, numbered
  // 0 to 399, the extension starts at 400. The map and the phonetic transform are passed as
  // pointers into the index.
  const DimeEditExtension::Setup setup{mem,
                                       static_cast<uint32_t>(index.num_entries()),
                                       first_record,
                                       (type & DastDetectorInterface::kKeepStrings) != 0,
                                       &index.mapConfig,
                                       index.phoneCoding.get()};
  DimeEditExtension* made = factory(setup);
  if (!made) return ACE_ERROR("instExt = factory(setup)", -1, -1);
  // The old extension goes only after the factory has delivered a new one, so a failed call leaves
  // the caller's pointer valid.
  delete *extension;
  *extension = made;
  return 0;
}

int dime_edit_add_item(const TeraEdit& index, DimeEditExtension* extension, unsigned int id,
                       const char* text, int orig_weight, AceReporter* rep) {
  if (!extension) return ACE_ERROR("instExt != null", -1, -1);
  if (!text) return ACE_ERROR("text != null", -1, -1);
  // Quality 255 as the minimum and room for one candidate: only a perfect match is of interest.
  TeraResult result(text, 255, 1, 255, nullptr);
  // NO_GLOB takes wildcard characters in the text literally. DONT_RESOLVE keeps the candidate's
  // number an entry number, which add_hit needs; a resolved candidate would not pass the test
  // below.
  const int options = TeraEval::NO_GLOB | TeraEval::NO_ALIAS | TeraEval::DONT_RESOLVE;
  if (index.num_entries() > 0 &&
      index.recall(&result, TeraEval::EXACT, TeraEval::QUERY, 0, 0, options, orig_weight, rep) < 0)
    return ACE_ERROR("editStruct.recall(&result, EXACT, QUERY, 0, 0, 13, orig_weight, rep)", -1,
                     -1);
  const TeraCand* best = result.get_best_cand();
  if (best && best->is_unresolved() && best->num >= 0) {
    if (extension->add_hit(id, static_cast<uint32_t>(best->num)) < 0)
      return ACE_ERROR("instExt->add_hit(id, entry)", -1, -1);
  } else if (extension->add_entry(id, text, rep) < 0) {
    return ACE_ERROR("instExt->add_entry(id, text, rep)", -1, -1);
  }
  return static_cast<int>(id);
}
