/*
 * Stores the per-field settings of a free-form evaluation and derives the query parts and their
 * default weights from a scan graph. `set_num_fields` must come first, because the field setters
 * fail while there are no fields. The evaluation config keeps plain pointers to the configuration
 * and the graph, so both must outlive its use.
 */
#include "kernel/tera/scan/tera_flexform_config.h"

#include <algorithm>
#include <cstring>

#include "kernel/ace/ace_error.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/text/tera_utf.h"

int TeraFlexConfig::get_field_weight(int i) const {
  const Field* f = field(i);
  return f ? f->weight : -1;
}

bool TeraFlexConfig::get_field_mandatory(int i) const {
  const Field* f = field(i);
  return f && f->mandatory;
}

bool TeraFlexConfig::get_field_additive(int i) const {
  const Field* f = field(i);
  return f && f->additive;
}

bool TeraFlexConfig::get_query_mandatory(int i) const {
  const Field* f = field(i);
  return f && f->query_mandatory;
}

bool TeraFlexConfig::get_field_secondary(int i) const {
  const Field* f = field(i);
  return f && f->secondary;
}

uint64_t TeraFlexConfig::get_additive_fields() const {
  uint64_t mask = 0;
  // `num_fields` is at most 64, so the shift stays defined; fields 0 and 2 additive give 5.
  for (int i = 0; i < num_fields; ++i)
    if (fields_[i].additive) mask |= uint64_t{1} << i;
  return mask;
}

int TeraFlexConfig::set_eval_model(const char* name) {
  int model = TeraEval::get_model_enum(name);
  // An unknown name would leave the evaluation without a model function.
  if (model >= 0) eval_model = model;
  return model;
}

int TeraFlexConfig::set_num_fields(int n) {
  // `fields_set_` also blocks a second call after a successful one with n = 0, which `num_fields`
  // alone could not tell. A call rejected for its range changes nothing, so it may be repeated.
  if (fields_set_ || num_fields != 0) return -1;
  if (n < 0 || n > kMaxFields) return ACE_ERROR("0 <= n && n <= 64", n, -1);
  fields_.assign(static_cast<size_t>(n), Field{});
  num_fields = n;
  fields_set_ = true;
  return 0;
}

// Shared by the flag setters; the member pointer picks the flag, so the range check lives in one
// place.
int TeraFlexConfig::set_flag(int i, bool Field::*flag, bool on) {
  Field* f = field(i);
  if (!f) return -1;
  f->*flag = on;
  return 0;
}

int TeraFlexConfig::set_field_weight(int i, int weight) {
  Field* f = field(i);
  if (!f) return -1;
  f->weight = weight;
  return 0;
}

int TeraFlexConfig::set_field_mandatory(int i, bool on) {
  return set_flag(i, &Field::mandatory, on);
}

int TeraFlexConfig::set_field_additive(int i, bool on) {
  return set_flag(i, &Field::additive, on);
}

int TeraFlexConfig::set_query_mandatory(int i, bool on) {
  return set_flag(i, &Field::query_mandatory, on);
}

int TeraFlexConfig::set_field_secondary(int i, bool on) {
  return set_flag(i, &Field::secondary, on);
}

// ---------------------------------------------------------------------------------------------

namespace {

bool is_blank(unsigned char c) {
  return c == ' ' || (c >= 9 && c <= 13);
}

}  // namespace

void TeraFlexEvalConfig::init(const TeraFlexConfig* c, const TeraScanGraph* g, int off) {
  config = c;
  graph = g;
  offset = off;
  // A graph of 6 nodes with offset 2 has 3 parts, since a part lies between two neighbouring
  // nodes. An offset past the last node goes negative and is clamped to 0.
  int parts = g && off >= 0 ? g->get_num_nodes() - 1 - off : 0;
  num_parts = std::clamp(parts, 0, kMaxParts);
}

const char* TeraFlexEvalConfig::get_query_string(int from, int to, AceAttach* arena) const {
  if (!graph || !arena) return nullptr;
  // The graph may place the text in `scratch`, which ends with this call, so the trimmed piece is
  // attached to the caller's arena. Text made only of blanks gives length 0.
  AceAttach scratch;
  const char* text = graph->get_orig_query_part(offset + from, offset + to, &scratch);
  if (!text) return nullptr;
  size_t begin = 0, end = std::strlen(text);
  while (begin < end && text[begin] == ' ') ++begin;
  while (end > begin && text[end - 1] == ' ') --end;
  return arena->attach(text + begin, static_cast<int64_t>(end - begin));
}

int TeraFlexEvalConfig::get_def_weight(int part) const {
  if (!graph || !config || part < 0 || offset + part >= graph->get_num_nodes()) return -1;
  AceAttach scratch;
  // A null text counts no characters and gives 0, unlike the -1 above. "für" has four bytes in
  // UTF-8 but three characters, so at weight 5 it yields 15.
  const char* text = graph->get_orig_query_part(offset + part, offset + part + 1, &scratch);
  int chars = 0;
  // Characters, not bytes: a UTF-8 continuation byte adds nothing.
  for (const char* p = text; p && *p; ++p) {
    auto c = static_cast<unsigned char>(*p);
    if (!is_blank(c) && !TeraUtf::is_continue(c)) ++chars;
  }
  return chars * config->char_weight;
}
