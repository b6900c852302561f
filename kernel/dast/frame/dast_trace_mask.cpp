/*
 * Swaps the query texts of results for masked copies and puts the old pointers back on
 * destruction. mask notes the address of each changed pointer or candidate, so results and their
 * candidates must stay alive and in place until then. The masked texts belong to masks_ and end
 * with the object.
 */
#include "kernel/dast/frame/dast_trace_mask.h"

#include <cstring>
#include <string>

#include "kernel/ace/ace_tracer.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/text/tera_utf.h"

namespace {

int32_t show_query_strings() {
  ACE_TRACE(value, "TIME_ANALYSIS_QUERY_STRINGS");
  return AceTracer::load(value);
}

}  // namespace

DastMaskedQueries::DastMaskedQueries() : plain_(show_query_strings() != 0) {}

DastMaskedQueries::~DastMaskedQueries() {
  for (auto& [slot, value] : queries_) *slot = value;
  for (auto& [cand, text] : texts_) cand->string = text;
}

void DastMaskedQueries::mask(TeraResult* result) {
  if (plain_ || !result) return;
  if (result->query_string) {
    queries_.emplace_back(&result->query_string, result->query_string);
    result->query_string = TeraUtf::anonymize(result->query_string, &masks_);
  }
  for (TeraCand& c : result->writable_cands()) {
    const char* bar = c.string ? std::strchr(c.string, '|') : nullptr;
    if (!bar) continue;
    texts_.emplace_back(&c, c.string);
    // The part up to and including the bar is kept: of "12|word" only "word" is masked.
    std::string shown(c.string, static_cast<size_t>(bar - c.string + 1));
    shown += TeraUtf::anonymize(bar + 1, &masks_);
    c.string = masks_.attach(shown.c_str(), static_cast<int64_t>(shown.size()));
  }
}
