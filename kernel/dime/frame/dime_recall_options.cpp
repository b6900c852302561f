#include "kernel/dime/frame/dime_recall_options.h"

#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_option.h"

void DimeRecallOptions::append(AceOptionsParser* parser) const {
  parser->add_int_option("min_value", min_value, "Minimum quality for candidate in result set");
  parser->add_int_option("max_dist", max_dist,
                         "Maximum distance from best candidate for candidate in result set");
  parser->add_int_option("num_cands", num_cands, "Target number of candidates");
}

void DimeRecallOptions::assign(AceOptionsParser* parser) {
  min_value = parser->get_int_value("min_value");
  max_dist = parser->get_int_value("max_dist");
  num_cands = parser->get_int_value("num_cands");
}

int DimeRecallOptions::configure(const DimeRecallOptions* other) {
  *this = *other;
  return 0;
}

int DimeRecallOptions::save(AceFile* file) const {
  file->put_int(min_value);
  file->put_int(max_dist);
  file->put_int(num_cands);
  return 0;
}

int DimeRecallOptions::read(AceFile* file) {
  DimeRecallOptions read_in;
  read_in.min_value = file->get_int();
  read_in.max_dist = file->get_int();
  read_in.num_cands = file->get_int();
  *this = read_in;
  return 0;
}

bool dime_read_flag(AceFile* file, bool* ok) {
  const char c = file->get_char();
  if (c != 0 && c != 1) *ok = false;
  return c == 1;
}
