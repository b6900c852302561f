// Free-form resolution: one method result of a free-text query, resolved to entries like a scan
// graph's edge, whose base-id qualities go to the field's free-form hit cache as hits over the
// query positions the result stands for.

#include <utility>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_avl.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_tracer.h"
#include "kernel/dast/field/dast_field.h"
#include "kernel/dast/frame/dast_trace_mask.h"
#include "kernel/dast/records/dast_flex_cache.h"
#include "kernel/dast/records/dast_quality_cache.h"
#include "kernel/tera/result/tera_result.h"

namespace {

int32_t fs_max_info_list_length() {
  ACE_TRACE(value, "MAX_INFO_LIST_LENGTH");
  return AceTracer::load(value);
}

int32_t fs_print_field_resolve() {
  ACE_TRACE(value, "PRINT_FIELD_RESOLVE");
  return AceTracer::load(value);
}

// Prints `result` under the field's name, the users' words masked.
void print_resolved(TeraResult* result, const char* field) {
  DastMaskedQueries masked;
  masked.mask(result);
  (void)result->print(AceReporter::use_default(), field);  // a trace
}

}  // namespace

int DastBaseField::fs_resolve(TeraResult** result, DastFlexCache* flex, int start, int end,
                              int skip_primary) const {
  return fs_resolve_internal(result, flex, start, end, skip_primary, 0);
}

int DastBaseField::fs_resolve_internal(TeraResult** result, DastFlexCache* flex, int start, int end,
                                       int skip_primary, uint32_t offset) const {
  if (!result || !*result) return ACE_ERROR("result && *result", -1, -1);
  TeraResult* in = *result;
  TeraResult* out = nullptr;
  int rc = 0;
  if (base_to_entry_ || entry_to_base_) {
    // A fresh base-id map per result: a value that two spans of the query reach is listed in
    // both, each with its own quality.
    AVLMap<DastCacheElement> ids(DastCacheElement{0, 0});
    out = resolve_advanced(in, &ids);
    if (!out) return ACE_ERROR("resolve_advanced(result)", -1, -1);
    out->flags |= TERA_RESULT_RESOLVED;
    if (flex && flex->cache_primary_results(&ids, start, end, offset) < 0)
      rc = ACE_ERROR("flex->cache_primary_results(ids)", -1, -1);
  } else {
    // Basic resolution may work in place: the method's qualities are taken first.
    if (flex && !skip_primary) flex->cache_primary_results(in, start, end, offset);
    out = resolve_basic(in);
    if (!out) return ACE_ERROR("resolve_basic(result)", -1, -1);
    if (out != in) out->flags |= TERA_RESULT_RESOLVED;
  }
  if (out != in) {
    // Texts of the method's candidates may still be shown by the resolved ones.
    out->arena.merge(&in->arena);
    delete in;
    *result = out;
  }
  const int32_t longest = fs_max_info_list_length();
  if (longest > 1) make_partial(out, longest);
  if (fs_print_field_resolve()) print_resolved(out, name_.c_str());
  return rc;
}
