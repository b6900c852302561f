/*
 * Matches numbers as strings of a common width by putting a fill character in front of short ones
 * and handing them to an edit index. Build lines, added items, candidates and, unless
 * normalization is off, queries pass through `add_leading`, so both sides of a comparison have the
 * same form. A lookup recalls from the main index, merges the extension's candidates when instant
 * update is on, resolves entries to records and attaches a scoring query made by `eval`. The index
 * holds filled strings, so width and fill character have to stay as they were at the build.
 */
#include "kernel/dime/text/dime_number_method.h"

#include <cstring>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/ace/ace_option.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dime/frame/dime_method_frame.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/result/tera_result_flags.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/text/tera_map.h"
#include "kernel/tera/text/tera_map_config.h"

namespace {

DastBaseMethod* create_method() {
  return new DimeNumberMethod();
}

DimeMethodRegistration registration(DimeNumberMethod::kMagic, DimeNumberMethod::kName,
                                    &create_method, nullptr, &DimeNumberMethod::get_build_parser,
                                    &DimeNumberRecallOptions::get_parser);

}  // namespace

// A call to this function gives other code a symbol to refer to, which pulls this object file, and
// the registration above with it, out of a static library.
int DimeNumberMethod_init() {
  return 1;
}

// --- Filling ------------------------------------------------------------------------------------

int LeadingReader::get_line(const char** string, uint32_t* id, long long* position) {
  const char* raw = nullptr;
  const int rc = input_->get_line(&raw, id, position);
  // End of input and errors pass through without touching `*string`. On success the text lives in
  // `line_`, so the pointer holds only until the next call.
  if (rc < 1) return rc;
  // A null line counts as empty and becomes all fill: width 4 and '0' give "0000".
  line_ = method_->add_leading(raw ? raw : "");
  *string = line_.c_str();
  return rc;
}

int LeadingQuery::compare(const char* candidate) const {
  if (!candidate) return TeraStandardQuery::compare(candidate);
  // The candidate is filled before it is scored, so "42" is compared as "0042" with a query filled
  // to width 4. A null candidate is left to the base class, as `add_leading` cannot take one.
  return TeraStandardQuery::compare(method_->add_leading(candidate).c_str());
}

const char* LeadingQuery::display(const char* candidate, AceAttach* arena) const {
  if (!candidate) return TeraStandardQuery::display(candidate, arena);
  return TeraStandardQuery::display(method_->add_leading(candidate, arena), arena);
}

std::string DimeNumberMethod::add_leading(const char* text) const {
  const size_t n = std::strlen(text);
  // Longer strings are returned whole, never cut, and width 0 leaves every string as it is. The
  // cast needs a non-negative `num_digits_`, which option parsing and `read_block` both ensure.
  if (n >= static_cast<size_t>(num_digits_)) return text;
  // Width 6 and '0' turn "42" into "000042". The fill goes in front of whatever the text starts
  // with, so "-5" at width 4 becomes "00-5".
  std::string out(static_cast<size_t>(num_digits_) - n, leading_);
  out += text;
  return out;
}

const char* DimeNumberMethod::add_leading(const char* text, AceAttach* arena) const {
  if (!text) return nullptr;
  // The filled string is a temporary, so its text is attached to the arena to outlive this call.
  // Unlike the other overload, this one accepts null.
  return arena->attach(add_leading(text).c_str());
}

// --- Configuration ------------------------------------------------------------------------------

DimeNumberMethod::DimeNumberMethod() : index_(std::make_unique<TeraEdit>()) {}

DimeNumberMethod::~DimeNumberMethod() {
  delete extension;
}

AceOptionsParser* DimeNumberMethod::get_build_parser() {
  static const std::unique_ptr<AceOptionsParser> parser = [] {
    auto made = std::make_unique<AceOptionsParser>();
    made->add_int_option("num_digits", kNumDigits,
                         "String length to which strings have to be filled up to");
    made->add_char_option("leading", kLeading, "Character to be used to fill prefix");
    return made;
  }();
  return parser.get();
}

int DimeNumberMethod::configure_build_options(const char* options, const TeraMap*) {
  // Values are parsed into locals and assigned only after every check has passed, so a bad option
  // string leaves the method's width and fill character unchanged.
  int32_t digits = kNumDigits;
  char leading = kLeading;
  const int rc = dime_parse_options(get_build_parser(), options, AceReporter::use_default(),
                                    "parser->parse(config_string, rep)", [&](AceOptionsParser* p) {
                                      digits = p->get_int_value("num_digits");
                                      leading = p->get_char_value("leading");
                                      if (digits < 0 || digits > kMaxDigits)
                                        return ACE_ERROR("0 <= num_digits <= 1024", digits, -1);
                                      // Filled strings are handed on through c_str(), where a NUL
                                      // in front would end the string before its first digit.
                                      if (leading == '\0')
                                        return ACE_ERROR("leading != NUL", -1, -1);
                                      return 0;
                                    });
  if (rc < 0) return ACE_ERROR("parse_options(config_string)", -1, -1);
  num_digits_ = digits;
  leading_ = leading;
  return 0;
}

int DimeNumberMethod::configure_recall_options(const char* options) {
  if (recall_.apply(options, AceReporter::use_default()) < 0)
    return ACE_ERROR("recallOpts.apply(options)", -1, -1);
  return 0;
}

int DimeNumberMethod::reconfigure(const DastBaseMethod* other) {
  const auto* config_method = dynamic_cast<const DimeNumberMethod*>(other);
  // A null `other` ends up here too, since dynamic_cast of null gives null.
  if (!config_method)
    return ACE_ERROR("config_method = dynamic_cast <const DimeNumberMethod*> (method)", -1, -1);
  // Width and fill character are not copied: they describe the strings in this method's own index,
  // not how it is searched.
  reserved_ = config_method->reserved_;
  if (recall_.configure(&config_method->recall_) < 0)
    return ACE_ERROR("recallOpts.configure(&(config_method->recallOpts))", -1, -1);
  return 0;
}

// --- Building -----------------------------------------------------------------------------------

int DimeNumberMethod::make(TeraReader* reader, int type, AceReporter* rep, const char*) {
  if (!reader) return ACE_ERROR("reader != null", -1, -1);
  std::unique_ptr<TeraMap> map;
  try {
    TeraMapConfig config("ascii");
    config.set_tokens("0-9A-F");
    config.map_digits();
    config.map_upper();
    map.reset(config.compile());
  } catch (const AceException&) {
    return ACE_ERROR("TeraMapConfig(ascii, 0-9A-F).compile()", -1, -1);
  }
  if (!map) return ACE_ERROR("map = config.compile()", -1, -1);
  LeadingReader lreader(reader, this);
  // Of `type` only the keep-strings bit is passed on. The reader wrapper sits on the stack and is
  // needed just for this call.
  const int n = index_->make(&lreader, map.get(), kFilter, kRefine,
                             type & DastDetectorInterface::kKeepStrings, 0, rep, nullptr);
  if (n < 0)
    return ACE_ERROR("rc = editStruct.make(&lreader, map, 3, 400, type, 0, rep, nullptr)", n, -1);
  return n;
}

int DimeNumberMethod::clean() {
  index_->clean();
  return 0;
}

// --- Lookups ------------------------------------------------------------------------------------

TeraScanGraphHandle DimeNumberMethod::lookup(const char* query, DastOptions::Call call,
                                             AceReporter* rep) {
  if (!query) return nullptr;
  // Every mode answers with one result over the whole query.
  TeraResult* result = recall_result(call, query, rep);
  if (!result) {
    dime_report_failure("result = scan(mode, query, rep)");
    return nullptr;
  }
  return TeraScanGraphHandle::adopt(dime_result_graph(result, query));
}

TeraResult* DimeNumberMethod::recall_result(DastOptions::Call call, const char* query,
                                            AceReporter* rep) {
  if (!query) return nullptr;
  // An empty main index is acceptable when an extension is in use, because all strings may have
  // been added since the build.
  if (index_->num_entries() == 0 && !(instant_enabled_ && extension))
    return ACE_ERROR("editStruct has entries", -1, nullptr);
  const DimeNumberRecallOptions o(call, recall_);
  const std::string filled = o.no_normalization ? std::string(query) : add_leading(query);
  const auto mode = static_cast<TeraEval::Mode>(o.eval_type);
  const auto model = static_cast<TeraEval::Model>(o.eval_model);
  int options = o.do_transpose ? TeraEval::TRANSPOSE : 0;
  const bool ext = instant_enabled_ && extension;
  // With an extension, both recalls must leave their candidates as entry numbers. They are merged
  // first, and `resolve_ext` then turns them into records using the hit lists of both sides in one
  // step.
  if (ext) options |= TeraEval::DONT_RESOLVE;
  auto result = std::make_unique<TeraResult>(filled.c_str(), o.common.min_value, o.common.num_cands,
                                             o.common.max_dist, nullptr);
  result->flags |= TERA_RESULT_COMPRESS_MODE;
  if (index_->num_entries() > 0 &&
      index_->recall(result.get(), mode, model, 0, 0, options, 100, rep) < 0)
    return ACE_ERROR("editStruct.recall(result, eval_mode, eval_model, 0, 0, options, 100, rep)",
                     -1, nullptr);
  if (ext) {
    // The second result gets its own reference to the first one's query, so both sets of
    // candidates belong to the same query. The null test allows for a result that carries none.
    TeraQuery* shared = result->query ? result->query->ref() : nullptr;
    TeraResult inst_result(filled.c_str(), *result);
    inst_result.set_flags(*result);
    inst_result.flags |= TERA_RESULT_COMPRESS_MODE;
    if (shared) inst_result.add_query(shared, 1);
    if (extension->recall(&inst_result, mode, model, options, 100, rep) < 0)
      return ACE_ERROR("instExt->recall(&inst_result, eval_mode, eval_model, options, 100, rep)",
                       -1, nullptr);
    (void)result->add_cands_from(&inst_result);  // refuses only a missing result
    if (result->resolve_ext(index_->infoHandle.get(), extension->hits()) < 0)
      return ACE_ERROR("result->resolve_ext(infoHandle, instExt->hits())", -1, nullptr);
  }
  // `eval` may fill its argument again, which changes nothing: a filled string has already reached
  // `num_digits_`.
  TeraQueryRef tquery = eval(call, filled.c_str(), rep);
  if (!tquery) return ACE_ERROR("tquery = eval(mode, query, rep)", -1, nullptr);
  result->add_query(std::move(tquery), 1);
  // Ownership passes to the caller here; on the error returns above, the unique_ptr frees the
  // result.
  return result.release();
}

TeraQueryRef DimeNumberMethod::eval(DastOptions::Call call, const char* query, AceReporter*) {
  if (!query) return nullptr;
  // Starts from the configured options and lets the call mode replace them. The query made below
  // keeps a pointer to this method for filling candidates, so it must not outlive the method.
  int mode = recall_.eval_type, model = recall_.eval_model;
  int options = recall_.do_transpose ? TeraEval::TRANSPOSE : 0;
  if (call == DastOptions::EXACT) {
    // The configured model scores, while the recall itself takes only perfect matches.
    mode = TeraEval::EXACT;
    options = 0;
  } else if (call >= DastOptions::DETECT0 && call <= DastOptions::DETECT9) {
    // Starts at 0 so that the detect row alone decides on transposition, whatever the options say.
    // The limits are passed as null because a scoring query has no use for them.
    int transpose = 0;
    // A detect call: the row is always taken.
    (void)adjust_edit_detect_options(call, &mode, &model, nullptr, nullptr, nullptr, &transpose,
                                     nullptr);
    options = transpose > 0 ? TeraEval::TRANSPOSE : 0;
  }
  const std::string filled = recall_.no_normalization ? std::string(query) : add_leading(query);
  const TeraMap* map = &index_->mapConfig;
  // A wildcard takes precedence over the mode and model chosen above, EXACT and detect calls
  // included, and drops transposition. The '*' counts as a character when filling: "12*" at width
  // 6 becomes "00012*".
  if (recall_.allow_wildcards && std::strchr(filled.c_str(), '*'))
    return tera_make_query<LeadingQuery>(filled.c_str(), TeraEval::WILDCARD, TeraEval::QUERY, map,
                                         0, this);
  return tera_make_query<LeadingQuery>(filled.c_str(), mode, model, map, options, this);
}

const char* DimeNumberMethod::show(uint32_t id, AceAttach* arena) const {
  return dime_edit_show(*index_, extension, instant_enabled_, id, arena);
}

// --- Instant update -----------------------------------------------------------------------------

int DimeNumberMethod::instant_extend(AceFileMapMem* mem, unsigned int first_record,
                                     unsigned int type) {
  return dime_edit_extend(*index_, mem, first_record, type, &extension);
}

int DimeNumberMethod::add_instant_item(unsigned int id, const char* text, AceReporter* rep) {
  // Without text there is nothing to fill, and `add_leading` would read through the null pointer,
  // so the shared helper gets the arguments as they are and decides the outcome.
  if (!extension || !text) return dime_edit_add_item(*index_, extension, id, text, 100, rep);
  // Always filled, as the build filled every string.
  return dime_edit_add_item(*index_, extension, id, add_leading(text).c_str(), 100, rep);
}

// --- File block ---------------------------------------------------------------------------------

int DimeNumberMethod::save(AceFile* file) const {
  // The order of these writes is the block's format, and `read_block` takes the values in the same
  // sequence; a change to one needs the same change in the other.
  file->put_int(reserved_);
  file->mem_point("Main Structure");
  if (index_->save(file) < 0) return ACE_ERROR("rc = editStruct.save(file)", -1, -1);
  file->put_int(num_digits_);
  file->put_char(leading_);
  if (recall_.save(file) < 0) return ACE_ERROR("recallOpts.save(file)", -1, -1);
  return 0;
}

void DimeNumberMethod::reset() {
  // The extension was set up against the current index, so it goes before that index is replaced.
  // Clearing the pointer keeps the destructor from deleting it twice.
  delete extension;
  extension = nullptr;
  instant_enabled_ = false;
  reserved_ = 0;
  index_ = std::make_unique<TeraEdit>();
  num_digits_ = kNumDigits;
  leading_ = kLeading;
  recall_ = DimeNumberRecallOptions();
}

int DimeNumberMethod::read(AceFile* file) {
  int rc;
  try {
    rc = read_block(file);
  } catch (const AceException&) {
    rc = ACE_ERROR("MNUMB block within the file", -1, -1);
  }
  if (rc == 0) return 0;
  // `read_block` returns its errors before changing any member, yet the method is emptied all the
  // same: after a failed read it holds defaults and an empty index, not its former content.
  reset();
  return -1;
}

int DimeNumberMethod::read_block(AceFile* file) {
  // Everything is read into locals first, so a short or bad block is found before any member
  // changes.
  const int32_t reserved = file->get_int();
  auto index = std::make_unique<TeraEdit>();
  if (index->read_checked(file) < 0) return ACE_ERROR("rc = editStruct.read(file)", -1, -1);
  const int32_t digits = file->get_int();
  const char leading = file->get_char();
  // The same bounds as for build options, since `add_leading` depends on them whether the values
  // were parsed or loaded.
  if (digits < 0 || digits > kMaxDigits) return ACE_ERROR("0 <= num_digits <= 1024", digits, -1);
  if (leading == '\0') return ACE_ERROR("leading != NUL", -1, -1);
  DimeNumberRecallOptions recall;
  if (recall.read(file) < 0) return ACE_ERROR("recallOpts.read(file)", -1, -1);
  // From here on no step reports an error. The old extension belongs to the index being replaced,
  // so instant update is off until `instant_extend` sets up a new one.
  delete extension;
  extension = nullptr;
  instant_enabled_ = false;
  reserved_ = reserved;
  index_ = std::move(index);
  num_digits_ = digits;
  leading_ = leading;
  recall_ = recall;
  return 0;
}
