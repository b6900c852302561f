/*
 * Connects the full-text index to the common method interface: it parses build options, builds the
 * index, runs queries, and saves and restores the whole state. Options go through init into the
 * index, the make flags and the alias file name, and make uses these afterwards, so configuration
 * has to come before building. A lookup goes through scan, which picks an index search by call
 * mode and fills a TeraResult that the returned graph is built on. The save and read_block
 * functions must agree on the order of fields, and read puts the object back to its initial state
 * when a block can't be loaded.
 */
#include "kernel/dime/fulltext/dime_fulltext_method.h"

#include <cstring>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_input.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/ace/ace_option.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dime/frame/dime_method_frame.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/store/tera_reader.h"

namespace {

DastBaseMethod* create_method() {
  return new DimeFulltextMethod();
}

// Runs during static initialization and hands over the factory and the two option parsers; the
// object exists only for this effect.
DimeMethodRegistration registration(DimeFulltextMethod::kMagic, DimeFulltextMethod::kName,
                                    &create_method, nullptr, &DimeFulltextMethod::get_build_parser,
                                    &DimeFulltextRecallOptions::get_parser);

// The pointer belongs to the optional's string, so it is valid only while that optional lives
// unchanged; an unset option becomes null.
const char* text_of(const std::optional<std::string>& s) {
  return s ? s->c_str() : nullptr;
}

}  // namespace

int DimeFulltextMethod_init() {
  return 1;
}

DimeFulltextMethod::DimeFulltextMethod() : index_(std::make_unique<DimeFulltext>()) {}

DimeFulltextMethod::~DimeFulltextMethod() {
  index_->clean();
}

AceOptionsParser* DimeFulltextMethod::get_build_parser() {
  // The parser is a function-local static: the lambda fills it once, on the first call, and later
  // calls share the same object. Callers get a plain pointer and must not delete it.
  static const std::unique_ptr<AceOptionsParser> parser = [] {
    auto made = std::make_unique<AceOptionsParser>();
    made->add_flag_option("store_text", "Trigger storage of plain text in extra structure");
    made->add_flag_option(
        "enable_suffix", "Trigger build of extra structure to allow suffix recall of single words");
    made->add_int_option("skip", 30,
                         "Percentage of entries containing a given word to treat is as skip word");
    made->add_int_option("max_stored", -1,
                         "Maximum size of stored text in KB, will be trimmed automatically");
    made->add_int_option(
        "add_len", 2, "Limits generation of extra access keys, if additional separators present");
    made->add_int_option("exact_result", 1,
                         "Defines how the result of an exact query is returned: ");
    made->add_string_option("alias_file", nullptr, "File with Alias Definitions", nullptr);
    made->add_string_option("file_loc", ".", "Directory path to location of fulltext data base",
                            nullptr);
    made->add_string_option("skip_words", nullptr,
                            "File that holds a list of words that shall be treated as skip words",
                            nullptr);
    made->add_string_option("no_skip_words", nullptr,
                            "File that holds a list of words that shall *NOT* be treated as skip "
                            "words\n even if they are detected automatically or were listed in "
                            "skip words file",
                            nullptr);
    made->add_string_option("skip_words_export", nullptr,
                            "File, Skip words are being exported to this file", nullptr);
    made->add_string_option("src_transform", nullptr,
                            "Transformation for getting the full text for one ID string", nullptr);
    made->add_string_option("phonetics", nullptr, "Sub-Index Transformation", nullptr);
    made->add_string_option("add_sep", "", "List of additional separators", nullptr);
    made->add_string_option("ignore", nullptr, "File Extensions to Ignore", nullptr);
    return made;
  }();
  return parser.get();
}

int DimeFulltextMethod::configure_build_options(const char* options, const TeraMap* map) {
  if (init(options, map) < 0) return ACE_ERROR("init(config_string, map)", -1, -1);
  return 0;
}

// Collects the option values in a local struct first, then passes them to the index. The method's
// own flags and alias name change only after the index has accepted its settings, so a failed call
// leaves these two members as they were.
int DimeFulltextMethod::init(const char* options, const TeraMap* map) {
  struct Parsed {
    int32_t make_flags = 0, skip = 30, max_stored = -1, add_len = 2, exact_result = 1;
    std::optional<std::string> alias_file, file_loc, skip_words, no_skip_words, skip_export,
        src_transform, phonetics, add_sep, ignore;
  } parsed;
  // Copies the value into an owned string, keeping null apart from an empty string, so that
  // nothing points into the parser once the callback is over.
  auto keep = [](const char* value) {
    return value ? std::optional<std::string>(value) : std::nullopt;
  };
  const int rc = dime_parse_options(
      get_build_parser(), options, AceReporter::use_default(), "parser->parse(config_string, rep)",
      [&](AceOptionsParser* p) {
        // Packs the two switches into one word: with both given the result is 1 | 2 = 3, with only
        // enable_suffix it is 2.
        parsed.make_flags = (p->get_bool_value("store_text") ? kStoreText : 0) |
                            (p->get_bool_value("enable_suffix") ? kEnableSuffix : 0);
        parsed.skip = p->get_int_value("skip");
        parsed.max_stored = p->get_int_value("max_stored");
        parsed.add_len = p->get_int_value("add_len");
        parsed.exact_result = p->get_int_value("exact_result");
        parsed.alias_file = keep(dime_given_name(p->get_string_value("alias_file")));
        // The location and the separator list (add_sep) are taken as the parser gives them,
        // without the dime_given_name step that the other string options pass through.
        parsed.file_loc = keep(p->get_string_value("file_loc"));
        parsed.skip_words = keep(dime_given_name(p->get_string_value("skip_words")));
        parsed.no_skip_words = keep(dime_given_name(p->get_string_value("no_skip_words")));
        parsed.skip_export = keep(dime_given_name(p->get_string_value("skip_words_export")));
        parsed.src_transform = keep(dime_given_name(p->get_string_value("src_transform")));
        parsed.phonetics = keep(dime_given_name(p->get_string_value("phonetics")));
        parsed.add_sep = keep(p->get_string_value("add_sep"));
        parsed.ignore = keep(dime_given_name(p->get_string_value("ignore")));
        return 0;
      });
  if (rc < 0) return ACE_ERROR("parser->parse(config_string, rep)", -1, -1);
  if (index_->init(map, text_of(parsed.file_loc), text_of(parsed.phonetics),
                   text_of(parsed.skip_words), text_of(parsed.no_skip_words),
                   text_of(parsed.skip_export), text_of(parsed.ignore), parsed.skip,
                   parsed.exact_result, text_of(parsed.src_transform), parsed.max_stored,
                   text_of(parsed.add_sep), parsed.add_len) < 0)
    return ACE_ERROR(
        "fulltextStruct.init(map, file_loc, phonetics, skip_words, no_skip_words, "
        "skip_words_export, ignore, skip, exact_result, src_transform, max_stored, add_sep, "
        "add_len)",
        -1, -1);
  // Flags are added to those already set, so a second init can't switch one off; only reset and a
  // successful read replace them. The alias name is replaced on each successful init.
  make_flags_ |= parsed.make_flags;
  alias_file_ = parsed.alias_file;
  return 0;
}

int DimeFulltextMethod::configure_recall_options(const char* options) {
  return recall_.apply(options, AceReporter::use_default());
}

int DimeFulltextMethod::reconfigure(const DastBaseMethod* other) {
  const auto* config_method = dynamic_cast<const DimeFulltextMethod*>(other);
  // The cast gives null for a null pointer as well as for a method of another class, so both end
  // here before anything is changed.
  if (!config_method)
    return ACE_ERROR("config_method = dynamic_cast<const DimeFulltextMethod*> (method)", -1, -1);
  reserved_ = config_method->reserved_;
  if (recall_.configure(&config_method->recall_) < 0)
    return ACE_ERROR("recallOpts. configure(&config_method->recallOpts)", -1, -1);
  // Make flags and the alias file name are not taken over from the other method; they stay as this
  // object had them.
  index_->configure(config_method->index_.get());
  return 0;
}

int DimeFulltextMethod::make(TeraReader* reader, int, AceReporter* rep, const char*) {
  if (!reader) return ACE_ERROR("reader != null", -1, -1);
  int paths;
  if (alias_file_) {
    // The input and the alias reader live on the stack for this block only, which covers the whole
    // build; the reader is given the address of the input, so the input must be declared first.
    AceFileInput input(alias_file_->c_str(), 10000);
    TeraAliasFileReader areader(&input);
    paths = index_->make(reader, make_flags_, &areader, rep);
    if (paths < 0)
      return ACE_ERROR("fulltextStruct.make(treader, makeOpts, &areader, rep)", -1, -1);
  } else {
    paths = index_->make(reader, make_flags_, nullptr, rep);
    if (paths < 0) return ACE_ERROR("fulltextStruct.make(treader, makeOpts, nullptr, rep)", -1, -1);
  }
  // The index counts one path more than there are documents, so a return of 5 from the build is
  // reported as 4 documents. The read function passes its path count on without this subtraction.
  return paths - 1;
}

TeraResult* DimeFulltextMethod::scan(DastOptions::Call call, const char* query) {
  if (!query || !*query) return nullptr;
  // Held by a unique_ptr so that each error return below frees the half-filled result; only the
  // release at the end gives ownership to the caller.
  auto result =
      std::make_unique<TeraResult>(query, recall_.get_min_value(call), recall_.get_num_cands(call),
                                   recall_.get_max_dist(call), nullptr);
  switch (call) {
    case DastOptions::EXACT:
      if (index_->recall_id_string(result.get()) < 0)
        return ACE_ERROR("fulltextStruct.recall_id_string(result)", -1, nullptr);
      break;
    case DastOptions::COMPLETE:
    case DastOptions::APPROX:
      if (index_->recall(result.get(), call, &recall_) < 0)
        return ACE_ERROR("fulltextStruct.recall(result, mode, &recallOpts)", -1, nullptr);
      break;
    case DastOptions::DETECT:
      if (index_->scan_single(result.get(), call, &recall_) < 0)
        return ACE_ERROR("fulltextStruct.scan_single(result, mode, &recallOpts)", -1, nullptr);
      break;
    default:
      // The numbered detect levels are matched as a range, which relies on their enumerators lying
      // between DETECT0 and DETECT9. The call itself is passed on, so the index still sees which
      // level was asked for.
      if (call >= DastOptions::DETECT0 && call <= DastOptions::DETECT9) {
        if (index_->recall_single(result.get(), call, &recall_) < 0)
          return ACE_ERROR("fulltextStruct.recall_single(result, mode, &recallOpts)", -1, nullptr);
        break;
      }
      return nullptr;
  }
  return result.release();
}

TeraScanGraphHandle DimeFulltextMethod::lookup(const char* query, DastOptions::Call call,
                                               AceReporter*) {
  TeraResult* result = scan(call, query);
  // A null from scan can mean an empty query or a mode without a search as well as a failed one;
  // all of them are reported as an error here and give an empty handle.
  if (!result) return ACE_ERROR("result = scan(mode, query)", -1, nullptr);
  return TeraScanGraphHandle::adopt(new TeraScanGraph(result, query, -1));
}

int DimeFulltextMethod::clean() {
  return index_->clean();
}

int DimeFulltextMethod::save(AceFile* file) const {
  // The order of writes is the file format: reserved word, index, recall options, make flags,
  // alias name. Any change here needs the same change in read_block.
  file->put_int(reserved_);
  if (index_->save(file) < 0) return ACE_ERROR("fulltextStruct.save(file)", -1, -1);
  if (recall_.save(file) < 0) return ACE_ERROR("recallOpts.save(file)", -1, -1);
  file->put_int(make_flags_);
  file->put_string(alias_file_ ? alias_file_->c_str() : nullptr);
  return 1;
}

// Builds a fresh index instead of cleaning the old one, so index settings go too; references
// obtained earlier through index() are invalid afterwards.
void DimeFulltextMethod::reset() {
  index_ = std::make_unique<DimeFulltext>();
  reserved_ = 0;
  make_flags_ = 0;
  alias_file_.reset();
  recall_ = DimeFulltextRecallOptions();
}

int DimeFulltextMethod::read(AceFile* file) {
  int paths = read_block(file);
  if (paths >= 0) return paths;
  // Even when read_block fails before touching a member, the earlier contents are dropped, so a
  // failed read never leaves the old index in use.
  reset();
  return -1;
}

int DimeFulltextMethod::read_block(AceFile* file) {
  // Everything is read into locals and moved into the members only after the last check, so no
  // member ever holds part of a block.
  auto index = std::make_unique<DimeFulltext>();
  int32_t reserved, make_flags;
  std::optional<std::string> alias;
  DimeFulltextRecallOptions recall;
  int paths;
  try {
    reserved = file->get_int();
    paths = index->read(file);
    if (paths < 0) return ACE_ERROR("num_entry = fulltextStruct.read( file )", -1, -1);
    if (recall.read(file) < 0) return ACE_ERROR("recallOpts.read(file)", -1, -1);
    make_flags = file->get_int();
    AceAttach arena;
    // The string is copied because the arena it was read into ends with the try block. A null or
    // empty name both leave the alias unset, which makes a later build run without an alias
    // reader.
    if (const char* name = file->get_string(&arena); name && *name) alias = std::string(name);
  } catch (const AceException&) {
    return ACE_ERROR("FULL2 block within the file", -1, -1);
  }
  // Rejects any bit beyond the two known flags: 3 passes, while 4 & ~3 leaves 4 and fails. This
  // also catches a block whose fields have slipped out of step.
  if (make_flags & ~(kStoreText | kEnableSuffix))
    return ACE_ERROR("make flags within store_text | enable_suffix", make_flags, -1);
  index_ = std::move(index);
  reserved_ = reserved;
  make_flags_ = make_flags;
  alias_file_ = std::move(alias);
  recall_ = recall;
  return paths;
}

const char* DimeFulltextMethod::show(uint32_t id, AceAttach* arena) const {
  return index_->id_index().get_string(id, arena);
}

int DimeFulltextMethod::get_items(uint32_t id, uint32_t** items, AceAttach* arena) {
  return index_->get_items(id, items, arena);
}

const char* DimeFulltextMethod::get_item(uint32_t item, AceAttach* arena) {
  return index_->get_item(static_cast<int>(item), arena);
}
