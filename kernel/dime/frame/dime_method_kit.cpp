#include "kernel/dime/frame/dime_method_kit.h"

#include <cinttypes>
#include <cstring>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_idmap.h"
#include "kernel/ace/ace_inst_trace.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/tera/result/tera_result.h"

int dime_add_placeholder(TeraResult* result) {
  return result->add(255, TeraCand::create_null_cand(result->arena.arena.attach(kDimePlaceholder)));
}

const char* dime_shown_string(const char* text) {
  if (!text) return kTeraUndefString;
  return *text ? text : kTeraBlankString;
}

const char* dime_first_alternative(const char* text, AceAttach* arena) {
  if (!text) return nullptr;
  const char* bar = std::strchr(text, '|');
  return arena->attach(text, bar ? bar - text : -1);
}

void dime_iu_verbose(const char* step, const char* cls, const char* member, uint64_t value) {
  if (!ace_instant_verbose()) return;
  AceReporter::use_default()->printf("[IU_VERBOSE] %s %s::%s = %" PRIu64 "\n", step, cls, member,
                                     value);
}

int dime_save_hits(AceFile* file, const AceIdMap* hits) {
  const AceIdMap empty;
  if ((hits ? hits : &empty)->save(file) < 0) return ACE_ERROR("infoHandle->save(file)", -1, -1);
  return 0;
}

int dime_one_item(uint32_t position, uint32_t** items, AceAttach* arena) {
  auto* out = static_cast<uint32_t*>(arena->alloc(sizeof(uint32_t)));
  *out = position;
  *items = out;
  return 1;
}
