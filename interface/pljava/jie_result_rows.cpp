// The thin natives of a session result and of its suggestions, status entries and candidates:
// rows of the one table of jie_rows.h. A list operation answers through jie_changed, so the
// inner objects taken from the lists it changes refuse to run afterwards; the natives with
// more to do (creation, joins, candidates of another result, arrays) stay in the class files.

#include "com_quorvent_jie_DastCandidate.h"
#include "com_quorvent_jie_DastResult.h"
#include "com_quorvent_jie_DastStatus.h"
#include "com_quorvent_jie_DastSuggestion.h"
#include "interface/pljava/jie_rows.h"
#include "kernel/dare/result/dare_result.h"

namespace {

// Candidate counts read on the result's members: 0 for a field outside the fields.
int count_alts(const DastResult* result, int field) {
  if (field < 0 || field >= result->get_num_fields()) return 0;
  return result->get_num_alts(field);
}

// A field quality: -1 without qualities, and outside the record's fields.
int field_quality(const DastSuggestion* sugg, int field) {
  const DastRecord* record = sugg->get_record();
  if (!record || !record->has_qualities()) return -1;
  return record->get_field_quality(field);
}

}  // namespace

// clang-format off
#define JIE_RESULT_ROWS(X)                                                                       \
  X(DastResult, canRedo, jboolean, jie_own_self, (), jie_flag, self->get_can_redo())            \
  X(DastResult, canUndo, jboolean, jie_own_self, (), jie_flag, self->get_can_undo())            \
  X(DastResult, getReason, jstring, jie_own_self, (), jie_text, self->get_reason())             \
  X(DastResult, getRule, jstring, jie_own_self, (), jie_text_or_null, self->get_rule())         \
  X(DastResult, getCurrField, jint, jie_own_self, (), jie_value, self->get_alt_field())         \
  X(DastResult, getCategory, jint, jie_own_self, (), jie_checked, self->get_category())         \
  X(DastResult, getNumAlts, jint, jie_own_self, (), jie_checked,                                \
    count_alts(self, self->get_alt_field()))                                                    \
  X(DastResult, getNumFields, jint, jie_own_self, (), jie_value, self->get_num_fields())        \
  X(DastResult, getNumSuggs, jint, jie_own_self, (), jie_checked, self->get_num_suggs())        \
  X(DastResult, getSizeContext, jint, jie_own_self, (), jie_value, self->get_size_context())    \
  X(DastResult, setSizeContext, jint, jie_own_self, (jint size), jie_value,                     \
    (self->set_size_context(size), 0))                                                          \
  X(DastResult, getNumAltsField, jint, jie_own_self, (jint field), jie_checked,                 \
    count_alts(self, field))                                                                    \
  X(DastResult, sumAltHits, jint, jie_own_self, (jint field), jie_checked,                      \
    self->sum_alt_hits(field))                                                                  \
  X(DastResult, setCategory, jint, jie_own_self, (jint category), jie_value,                    \
    (self->set_category(category), 0))                                                          \
  X(DastResult, setQualityIdx, jint, jie_own_self, (jint field, jint rank, jint quality),       \
    jie_done, quality < 0 || quality > 255 ? -1 : self->set_quality(field, rank, quality))      \
  X(DastResult, setReason, jint, jie_own_self, (jstring jreason), jie_value,                    \
    (self->set_reason(jie_needed(h, jreason, "jreason")), 0))                                   \
  X(DastResult, setRule, jint, jie_own_self, (jstring jrule), jie_value,                        \
    (self->set_rule(jie_needed(h, jrule, "jrule")), 0))                                         \
  X(DastResult, setRepIdx, jint, jie_own_self, (jint field, jint rank, jstring newRep),         \
    jie_done, self->set_rep(field, rank, jie_needed(h, newRep, "newRep")))                      \
  X(DastResult, addCands, jint, jie_own_self, (jint field, jint num),                           \
    jie_changed<kJieCandidates>, self->add_cands(field, jie_in(kJieCount, num, "num")))         \
  X(DastResult, addFocusCands, jint, jie_own_self, (jint num), jie_changed<kJieCandidates>,     \
    self->add_cands(jie_in(kJieCount, num, "num")))                                             \
  X(DastResult, addSuggs, jint, jie_own_self, (jint num, jint position),                        \
    jie_changed<kJieSuggestions>,                                                               \
    self->add_suggs(jie_in(kJieCount, num, "num"), jie_in(kJiePlace, position, "position")))    \
  X(DastResult, cut, jint, jie_own_self, (jint rank), jie_changed<kJieSuggestions>,             \
    self->cut(rank))                                                                            \
  X(DastResult, cutCands, jint, jie_own_self, (jint field, jint rank),                          \
    jie_changed<kJieCandidates>, (static_cast<void>(self->cut_cands(field, rank)), 0))          \
  X(DastResult, moveSugg, jint, jie_own_self, (jint oldPos, jint newPos),                       \
    jie_changed<kJieSuggestions>, self->move_sugg(oldPos, newPos))                              \
  X(DastResult, removeCand, jint, jie_own_self, (jint rank), jie_changed<kJieCandidates>,       \
    self->remove_cand(rank))                                                                    \
  X(DastResult, removeCandIdx, jint, jie_own_self, (jint field, jint rank),                     \
    jie_changed<kJieCandidates>, self->remove_cand(field, rank))                                \
  X(DastResult, removeSugg, jint, jie_own_self, (jint rank), jie_changed<kJieSuggestions>,      \
    self->remove_sugg(rank))                                                                    \
  X(DastResult, resort, jint, jie_own_self, (), jie_changed<kJieSuggestions | kJieCandidates>, \
    self->resort())                                                                             \
  X(DastResult, shuffleSuggs, jint, jie_own_self, (jint from, jint to),                         \
    jie_changed<kJieSuggestions>, self->shuffle_suggs(from, to))                                \
  X(DastResult, dedupCands, jint, jie_own_self, (jint field), jie_changed<kJieCandidates>,      \
    self->dedup_cands(field))                                                                   \
  X(DastResult, dedupSuggs, jint, jie_own_self, (jint field), jie_changed<kJieSuggestions>,     \
    self->dedup_suggs(field))                                                                   \
  X(DastResult, groupSuggs, jint, jie_own_self, (jint field), jie_changed<kJieSuggestions>,     \
    self->group_suggs(field))                                                                   \
  X(DastResult, swapSuggs, jint, jie_own_self, (jint first, jint second),                       \
    jie_changed<kJieSuggestions>, self->swap_suggs(first, second))                              \
  X(DastResult, filter, jint, jie_own_self, (jint field, jstring string),                       \
    jie_changed<kJieSuggestions>, self->filter(field, jie_needed(h, string, "string")))         \
  X(DastResult, getAlt, jobject, jie_own_self, (jint rank), jie_hand_out<kJieCandidates>,       \
    self->get_alt(rank))                                                                        \
  X(DastResult, getAltField, jobject, jie_own_self, (jint field, jint rank),                    \
    jie_hand_out<kJieCandidates>, self->get_alt(field, rank))                                   \
  X(DastResult, getFieldStatus, jobject, jie_own_self, (jint field),                            \
    jie_hand_out<kJieStatuses>, self->get_field_status(field))                                  \
  X(DastResult, getSugg, jobject, jie_own_self, (jint rank),                                    \
    jie_hand_out_or_null<kJieSuggestions>, self->get_sugg(rank))                                \
  X(DastSuggestion, getFieldRep, jstring, jie_walk_self, (jint field), jie_text,                \
    self->get_field(field))                                                                     \
  X(DastSuggestion, getQuality, jint, jie_walk_self, (), jie_checked, self->get_quality())      \
  X(DastSuggestion, getFieldQuality, jint, jie_walk_self, (jint field), jie_checked,            \
    field_quality(self, field))                                                                 \
  X(DastSuggestion, getRecordId, jint, jie_walk_self, (), jie_checked,                          \
    static_cast<int>(self->get_record_id()))                                                    \
  X(DastSuggestion, setFieldQuality, jint, jie_walk_self, (jint field, jint quality),           \
    jie_done, self->set_field_quality(field, quality))                                          \
  X(DastSuggestion, setQuality, jint, jie_walk_self, (jint quality), jie_checked,               \
    self->set_quality(quality))                                                                 \
  X(DastSuggestion, setRep, jint, jie_walk_self, (jint field, jstring rep), jie_done,           \
    self->set_rep(field, jie_needed(h, rep, "rep")))                                            \
  X(DastSuggestion, setRecordInfo, jint, jie_walk_self, (jstring info), jie_done,               \
    self->set_record_info(jie_needed(h, info, "info")))                                         \
  X(DastSuggestion, appendRecordInfo, jint, jie_walk_self, (jstring info), jie_done,            \
    self->append_record_info(jie_needed(h, info, "info")))                                      \
  X(DastSuggestion, getRecordInfo, jstring, jie_walk_self, (), jie_text,                        \
    self->get_record_info())                                                                    \
  X(DastSuggestion, getFieldInfo, jstring, jie_walk_self, (jint field), jie_text,               \
    self->get_field_info(field))                                                                \
  X(DastSuggestion, setFieldInfo, jint, jie_walk_self, (jint field, jstring info), jie_done,    \
    self->set_field_info(field, jie_needed(h, info, "info")))                                   \
  X(DastStatus, bestCandidate, jint, jie_walk_self, (), jie_value, self->get_best_qual())       \
  X(DastStatus, getStatus, jint, jie_walk_self, (), jie_checked, self->get_status())            \
  X(DastStatus, numRecords, jint, jie_walk_self, (), jie_checked,                               \
    static_cast<int>(self->get_num_records()))                                                  \
  X(DastStatus, getString, jstring, jie_walk_self, (), jie_text, self->string)                  \
  X(DastCandidate, getNumHits, jint, jie_walk_self, (), jie_checked, self->get_num_hits())      \
  X(DastCandidate, getRep, jstring, jie_walk_self, (), jie_text, self->rep)                     \
  X(DastCandidate, getQuality, jint, jie_walk_self, (), jie_checked, self->get_quality())       \
  X(DastCandidate, getStatus, jint, jie_walk_self, (), jie_checked, self->get_status())         \
  X(DastCandidate, setNumHits, jint, jie_walk_self, (jint numHits), jie_checked,                \
    self->num_hits = numHits)                                                                   \
  X(DastCandidate, setStatus, jint, jie_walk_self, (jint status), jie_checked,                  \
    self->status = status)
// clang-format on

JIE_RESULT_ROWS(JIE_ROW_NATIVE)
