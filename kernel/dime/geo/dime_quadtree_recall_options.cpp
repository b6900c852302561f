/*
 * Ties the QUADTREE recall settings to one static table of option rows, from which the parser, the
 * option-string setter, the block writer and the block reader all work, so text options and saved
 * block cannot drift apart. The common limits are reached through the table's pointer to
 * `primaryOptions`. Copying from another object and choosing the pair for a call mode go past the
 * table.
 */
#include "kernel/dime/geo/dime_quadtree_recall_options.h"

#include <iterator>
#include <memory>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_option.h"
#include "kernel/dime/frame/dime_option_table.h"
#include "kernel/dime/geo/dime_geo_hit.h"

namespace {
using O = DimeQuadTreeRecallOptions;
}  // namespace

const DimeOptionTable<O>& DimeQuadTreeRecallOptions::option_table() {
  // Static, because the table keeps only a pointer to the rows and is itself handed out by
  // reference for the whole process.
  static constexpr auto rows = dime_geo_hit_rows<O>(0);
  static const DimeOptionTable<O> table{.rows = rows.data(),
                                        .num_rows = static_cast<int>(std::size(rows)),
                                        .magic = kMagic,
                                        .save_magic_error = "file->put_magic(\"QTROP\")",
                                        .read_magic_error = "version = file->get_magic(\"QTROP\")",
                                        .primary = &O::primaryOptions};
  return table;
}

AceOptionsParser* DimeQuadTreeRecallOptions::get_parser() {
  static const std::unique_ptr<AceOptionsParser> parser = dime_table_parser(option_table());
  return parser.get();
}

int DimeQuadTreeRecallOptions::parse_options(const char* text, AceReporter* rep) {
  return dime_table_apply(option_table(), get_parser(), this, text, rep);
}

// `exact` is left out of the copy, so it keeps the value it has here.
int DimeQuadTreeRecallOptions::configure(const DimeQuadTreeRecallOptions* other) {
  if (!other) return ACE_ERROR("other != null", -1, -1);
  primaryOptions = other->primaryOptions;
  approx = other->approx;
  complete = other->complete;
  detect = other->detect;
  return 0;
}

int DimeQuadTreeRecallOptions::save(AceFile* file) const {
  return dime_table_save(option_table(), *this, file);
}

int DimeQuadTreeRecallOptions::read(AceFile* file) {
  return dime_table_read(option_table(), this, file);
}

DimeQuadTreeRecallOptions::QuadHit DimeQuadTreeRecallOptions::get_quad_hit(
    DastOptions::Call call) const {
  return dime_geo_hit_of(*this, call);
}
