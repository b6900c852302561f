/*
 * Indexes records by the colours in their texts and finds those near a query colour. The build
 * options fix the internal space, the primary bit and the dictionary file; init builds the
 * dictionary, and make then feeds the reader's colours, resolved through it, into the tree. A
 * lookup resolves its text the same way into a ColorQuery, whose numbers steer the recall in the
 * tree and, once instant update is enabled, in the extension, both adding to one result. Stored
 * words, added colours and queries share space_, so a change of space needs a new build. Bit 1 of
 * flags_ follows colorDict and has to change together with it.
 */
#include "kernel/dime/typed/dime_color_method.h"

#include <cstring>
#include <memory>
#include <string>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/ace/ace_option.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dime/frame/dime_method_frame.h"
#include "kernel/dime/frame/dime_method_kit.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"

namespace {

DastBaseMethod* create_method() {
  return new DimeColorMethod();
}

DimeMethodRegistration registration(DimeColorMethod::kMagic, DimeColorMethod::kName, &create_method,
                                    nullptr, &DimeColorMethod::get_parser,
                                    &DimeColorRecallOptions::get_parser);

// The pointer is null by constant initialisation, before any dynamic initialiser runs, so a
// factory that another file sets during start-up is not overwritten.
DimeColorMethodExt::Factory& ext_factory() {
  static DimeColorMethodExt::Factory factory = nullptr;
  return factory;
}

// At most this many colours of one record are shown.
constexpr int kMaxShown = 64;

}  // namespace

// Does no work itself: a reference to it makes a static linker keep this object file, and with it
// the registration object above.
int DimeColorMethod_init() {
  return 1;
}

void DimeColorMethodExt::set_factory(Factory factory) {
  ext_factory() = factory;
}
DimeColorMethodExt::Factory DimeColorMethodExt::factory() {
  return ext_factory();
}

DimeColorMethod::~DimeColorMethod() {
  delete extension;
}

// Built once, on the first call, and owned here; callers share the pointer and must not delete it.
AceOptionsParser* DimeColorMethod::get_parser() {
  static const std::unique_ptr<AceOptionsParser> parser = [] {
    auto made = std::make_unique<AceOptionsParser>();
    made->add_flag_option("secondary", "Use as a secondary method; primary index will be disabled");
    made->add_int_option("internal_cs", DimeColor::kHsv,
                         "Color space for internal calculation 1=RGB 2=HSV 4=YUV");
    made->add_string_option("filename", "", "Name of color dictionary file", nullptr);
    return made;
  }();
  return parser.get();
}

// --- Queries ------------------------------------------------------------------------------------

int ColorQuery::compare(const char* candidate) const {
  if (!candidate || !*candidate) return 0;
  DimeColor entry;
  try {
    // The candidate is resolved in the query's own space and with the same dictionary, so that the
    // two colour words can be compared.
    entry = DimeColor::res_colorname(candidate, dict, space);
  } catch (const AceException&) {
    return 0;
  }
  // The luminance weight is a percentage and applies only in spaces above 1: the default 60 gives
  // a factor of 0.6 in HSV, while RGB always gets 1.0.
  const double factor = space > 1 ? lum_weight / 100.0 : 1.0;
  return DimeColorTree::quality(entry.word, color.word, sigma_sqrd, hit_circle, factor);
}

// Turns an alias entry round: the entry's source is the colour and its target the name, while the
// automaton needs the name as text and the colour word as its info. The entry's quality is not
// passed on. A result of 0 or below from the inner reader goes straight to the caller.
int DastColorDictReader::get_line(const char** text, uint32_t* info, long long* position) {
  const char* source = nullptr;
  const char* target = nullptr;
  int quality = 0;
  int64_t line = 0;
  const int rc = inner_->read_entry(&source, &target, &quality, &line);
  if (rc <= 0) return rc;
  DimeColor color;
  try {
    color.init(source, space_);
  } catch (const AceException& e) {
    // The reader counts lines from 0; the message names them as an editor does.
    throw AceException(e.cond, "%s\nError in line %lld.\n", e.dyn_cond ? e.dyn_cond : "",
                       static_cast<long long>(line) + 1);
  }
  // A dictionary colour counts as RGB wherever it is used: one written in HSV is converted
  // here, or its projection bytes would be read as red, green and blue.
  if ((color.word & 0xFF) == DimeColor::kHsv) color.warp(1);
  *text = target;
  *info = color.word;
  *position = line;
  return 1;
}

// --- Configuration ------------------------------------------------------------------------------

int DimeColorMethod::configure_build_options(const char* options, const TeraMap* map) {
  // The values are gathered in locals and reach the members only after the whole string has
  // parsed, so a bad option string leaves the method unchanged. When init fails later, the new
  // space, primary bit and file name stay.
  std::string file;
  bool secondary = false;
  int32_t space = 0;
  if (dime_parse_options(get_parser(), options, AceReporter::use_default(),
                         "parser->parse(config_string, rep)", [&](AceOptionsParser* p) {
                           secondary = p->get_bool_value("secondary") != 0;
                           space = p->get_int_value("internal_cs");
                           const char* name = dime_given_name(p->get_string_value("filename"));
                           if (name) file = name;
                           return 0;
                         }) < 0)
    return -1;
  space_ = space;
  dict_file_ = file.empty() ? nullptr : arena_.attach(file.c_str());
  // Changes bit 0 alone: flags 3 become 2 with -secondary, and make then answers -2.
  flags_ = secondary ? flags_ & ~kPrimary : flags_ | kPrimary;
  if (init(map) < 0) return ACE_ERROR("init(map)", -1, -1);
  return 0;
}

int DimeColorMethod::init(const TeraMap* map) {
  colTree.init(space_);
  // The old dictionary and its bit go first and the bit returns only after a successful build, so
  // a failure cannot leave a flag without a dictionary.
  colorDict.reset();
  flags_ &= ~kHasDict;
  if (!dict_file_) return 0;
  if (build_dictionary(map) < 0) return -1;
  flags_ |= kHasDict;
  return 0;
}

int DimeColorMethod::build_dictionary(const TeraMap* map) {
  // Built in a local and moved to the member only when complete. A colour text that does not parse
  // throws out of the reader and ends in the handler below, which prints the message with its line
  // number.
  auto dict = std::make_unique<TeraAuto>();
  try {
    TeraAliasFileReader aliases(dict_file_);
    DastColorDictReader reader(&aliases);
    // Names are only ever looked up exactly; the backward automaton INWORD adds serves infix
    // search, which no one asks of a dictionary, and is not saved. It costs one build here.
    if (dict->make(&reader, map, 100, TeraAuto::INWORD, AceReporter::null(), nullptr, nullptr) < 0)
      return ACE_ERROR(
          "colorDict->make(&colordict_reader, map, 100, TeraAuto::INWORD, AceReporter::null(), "
          "nullptr, nullptr)",
          -1, -1);
  } catch (const AceException& e) {
    AceReporter* rep = AceReporter::use_default();
    rep->ev_wprintf("Error building color dictionary");
    e.print(rep);
    return -1;
  }
  colorDict = std::move(dict);
  return 0;
}

int DimeColorMethod::configure_recall_options(const char* options) {
  if (recallOpts.apply(options, AceReporter::use_default()) < 0)
    return ACE_ERROR("recallOpts.apply(options)", -1, -1);
  return 0;
}

int DimeColorMethod::reconfigure(const DastBaseMethod* other) {
  // The cast also turns a null argument into null, so one test covers both a missing method and
  // one of another type.
  const auto* config_method = dynamic_cast<const DimeColorMethod*>(other);
  if (!config_method)
    return ACE_ERROR("config_method = dynamic_cast<const DimeColorMethod*> (method)", -1, -1);
  // Without this return, init below would drop this method's own dictionary and build it again
  // from the file.
  if (config_method == this) return 0;
  flags_ = config_method->flags_;
  dict_file_ = config_method->dict_file_ ? arena_.attach(config_method->dict_file_) : nullptr;
  space_ = config_method->space_;
  if (recallOpts.configure(&config_method->recallOpts) < 0)
    return ACE_ERROR("recallOpts.configure(&config_method->recallOpts)", -1, -1);
  // The dictionary itself is not shared: it is built again from its file, and a method that
  // cannot do so has none rather than a flag promising one.
  const bool wanted = (flags_ & kHasDict) != 0;
  const TeraMap* map = config_method->colorDict ? config_method->colorDict->get_map() : nullptr;
  // The second test matters when the source was read from a saved block into a fresh method: it
  // has a dictionary but no file name, so init succeeds without building one. Either way the
  // caller still gets 0, and only the warning tells of the loss.
  if (init(wanted ? map : nullptr) < 0 || (wanted && !colorDict)) {
    AceReporter::use_default()->ev_wprintf(
        "Color method: the color dictionary '%s' could not be rebuilt; the method has none\n",
        dict_file_ ? dict_file_ : "");
    colorDict.reset();
    flags_ &= ~kHasDict;
  }
  return 0;
}

// --- Building -----------------------------------------------------------------------------------

int DimeColorMethod::make(TeraReader* reader, int, AceReporter* rep, const char*) {
  // Tested before the reader, so a secondary method answers -2 even for a null reader.
  if (!(flags_ & kPrimary)) return -2;
  if (!reader) return ACE_ERROR("reader != null", -1, -1);
  DimeColorReader colors(reader, colorDict.get(), space_, rep);
  colTree.init(space_);
  return colTree.make(&colors, rep, &arena_);
}

// Drops the tree, dictionary and extension but keeps the primary bit, space, file name and recall
// options. Names resolve again only after init has rebuilt the dictionary. If the tree fails to
// clean, the rest is left as it was.
int DimeColorMethod::clean() {
  if (colTree.clean() < 0) return ACE_ERROR("colTree.clean()", -1, -1);
  colorDict.reset();
  flags_ &= ~kHasDict;
  delete extension;
  extension = nullptr;
  instant_enabled_ = false;
  return 0;
}

// --- Lookups ------------------------------------------------------------------------------------

TeraQueryRef DimeColorMethod::eval(DastOptions::Call call, const char* query, AceReporter*) {
  try {
    const DimeColor color = DimeColor::res_colorname(query, colorDict.get(), space_);
    // With the default options an APPROX call takes half distance 32 and hit circle 10: a distance
    // up to 10 scores 255, and one of 42 scores 127. The query keeps a bare pointer to the
    // dictionary, so it must not be used after clean, init or reconfigure has replaced it.
    return tera_make_query<ColorQuery>(DimeColor::divisor(recallOpts.get_half_dist(call)),
                                       recallOpts.get_hit_circle(call), recallOpts.lum_weight,
                                       space_, colorDict.get(), color);
  } catch (const AceException&) {
    return tera_make_query<FalseQuery>();
  }
}

TeraResult* DimeColorMethod::scan(const char* text, DastOptions::Call call) {
  const DimeRecallOptions& common = recallOpts.primaryOptions;
  TeraQueryRef query = eval(call, text, nullptr);
  // Taken before the query moves into the result, since the reference is empty afterwards. It is
  // null for a FalseQuery.
  const auto* color_query = dynamic_cast<const ColorQuery*>(query.get());
  auto result = std::make_unique<TeraResult>(text, common.min_value, common.num_cands,
                                             common.max_dist, std::move(query));
  // A text that is no colour is not a failure: the caller gets a result without hits, while null
  // stands for a recall that failed.
  if (!color_query) return result.release();
  const DimeColor color = color_query->color;
  const double divisor = color_query->sigma_sqrd;
  const int radius = color_query->hit_circle;
  try {
    if (colTree.recall(result.get(), color.word, divisor, radius, recallOpts.lum_weight) < 0) {
      ace_error_msg(__FILE__, __LINE__,
                    "colTree.recall(result, qcolor, sigma_sqrd, hit_radius, lum_weight)", -1);
      return nullptr;
    }
    // Instant_extend alone does not bring the added records into lookups; the enabled flag must be
    // set as well.
    if (extension && instant_enabled_ &&
        extension->recall(result.get(), color, divisor, radius, recallOpts.lum_weight, space_) < 0)
      return ACE_ERROR("instExt->recall(result, qcolor, sigma_sqrd, hit_radius, lum_weight, space)",
                       -1, nullptr);
  } catch (const AceException&) {
    return nullptr;
  }
  return result.release();
}

TeraScanGraphHandle DimeColorMethod::lookup(const char* query, DastOptions::Call call,
                                            AceReporter*) {
  if (!query) return nullptr;
  TeraResult* result = scan(query, call);
  if (!result) {
    dime_report_failure("result = scan(query, mode, rep)");
    return nullptr;
  }
  return TeraScanGraphHandle::adopt(dime_result_graph(result, query));
}

// --- Accessors ----------------------------------------------------------------------------------

const char* DimeColorMethod::show(uint32_t id, AceAttach* arena) const {
  // Added records start at the extension's first id: if that is 1000, record 999 comes from the
  // tree and record 1000 from the extension. While instant update is off, every id goes to the
  // tree.
  if (instant_enabled_ && extension && id >= extension->first_base_id())
    return extension->show(id, arena, space_);
  const AceIdMap::Ids entries = colTree.entries_of(id);
  if (entries.count <= 0) return nullptr;
  std::string joined;
  char text[DimeColor::kPrintSize];
  for (int i = 0; i < entries.count && i < kMaxShown; ++i) {
    // The colour id sits above the low byte of an entry: 0x503 >> 8 gives colour 5.
    DimeColor::print_to(text, colTree.first_word(entries.ids[i] >> 8), space_);
    if (i) joined += ';';
    joined += text;
  }
  return arena->attach(joined.c_str(), static_cast<int64_t>(joined.size()));
}

int DimeColorMethod::get_items(uint32_t id, uint32_t** items, AceAttach* arena) {
  // Gives all entries, without the limit that show applies, as ids that get_item accepts. When the
  // count is 0, *items is not written.
  const AceIdMap::Ids entries = colTree.entries_of(id);
  if (entries.count <= 0) return 0;
  uint32_t* out = arena->alloc_array<uint32_t>(entries.count);
  for (int i = 0; i < entries.count; ++i) out[i] = entries.ids[i] >> 8;
  *items = out;
  return entries.count;
}

int DimeColorMethod::get_num_items() {
  return colTree.num_colors();
}

const char* DimeColorMethod::get_item(uint32_t item, AceAttach* arena) {
  // The signed cast makes an id such as 0xFFFFFFFF a -1, which the first test refuses; the second
  // can then compare with the signed count.
  if (static_cast<int32_t>(item) < 0 || static_cast<int32_t>(item) >= colTree.num_colors())
    return nullptr;
  return DimeColor(colTree.first_word(item)).print(arena, space_);
}

// --- Instant update -----------------------------------------------------------------------------

int DimeColorMethod::instant_extend(AceFileMapMem* mem, unsigned int first_base_id, unsigned int) {
  const DimeColorMethodExt::Factory factory = DimeColorMethodExt::factory();
  if (!factory) return ACE_ERROR("DimeColorMethodExt::factory()", -1, -1);
  DimeColorMethodExt* made = factory(mem, first_base_id);
  if (!made) return ACE_ERROR("instExt = factory(mem, first_base_id)", -1, -1);
  // The old extension is deleted only once its successor exists, so a missing or failing factory
  // leaves it in place. The new one is neither created nor loaded here.
  delete extension;
  extension = made;
  return 0;
}

int DimeColorMethod::add_instant_item(unsigned int id, const char* text, AceReporter* rep) {
  rep = AceReporter::of(rep);
  if (!extension) return ACE_ERROR("instExt != null", -1, -1);
  DimeColor color;
  // Two separate handlers: a text that is no colour gets the skipping message, while an exception
  // from the append prints its own text. Both give -1.
  try {
    color = DimeColor::res_colorname(text, colorDict.get(), space_);
  } catch (const AceException&) {
    rep->printf("%s is not a known color name, skipping.\n", text ? text : "");
    return -1;
  }
  try {
    return extension->append_item(id, color);
  } catch (const AceException& e) {
    e.print(rep);
    return -1;
  }
}

// --- File block ---------------------------------------------------------------------------------

int DimeColorMethod::save(AceFile* file) const {
  // Bit 1 says a dictionary block follows: only when there is one.
  const int32_t flags = (flags_ & ~kHasDict) | (colorDict ? kHasDict : 0);
  file->mem_open("Color Method");
  // Flags come first because read_block decides from them which parts follow; the order of the
  // parts here and there must stay the same.
  file->put_int(flags);
  file->put_int(space_);
  if ((flags & kPrimary) && colTree.save(file) < 0) return ACE_ERROR("colTree.save(file)", -1, -1);
  if ((flags & kHasDict) && colorDict->save(file) < 0)
    return ACE_ERROR("colorDict->save(file)", -1, -1);
  if (recallOpts.save(file) < 0) return ACE_ERROR("recallOpts.save(file)", -1, -1);
  file->mem_close();
  return 0;
}

void DimeColorMethod::reset() {
  // Clean leaves the space, file name, primary bit and options alone, so they are put back by hand
  // to reach the state after construction.
  clean();
  flags_ = 0;
  space_ = 0;
  dict_file_ = nullptr;
  colTree.space = 0;
  colTree.reserved = 0;
  recallOpts = DimeColorRecallOptions();
}

int DimeColorMethod::read(AceFile* file) {
  // 0, not the tree's reserved word: a word from the file must not make a read that kept
  // its data look failed.
  return dime_read_or_reset(
      "COLOR block within the file", [this] { reset(); },
      [this, file] { return read_block(file); });
}

int DimeColorMethod::read_block(AceFile* file) {
  const int32_t flags = file->get_int();
  const int32_t space = file->get_int();
  // An unknown bit could announce a part that this code cannot step over, so the block is refused:
  // flags 5 leave 4 after masking and give -1.
  if (flags & ~(kPrimary | kHasDict)) return ACE_ERROR("flags word", flags, -1);
  // The tree is read in place, while dictionary and options wait in locals until everything has
  // been read. A failure after this line therefore leaves a new tree beside old settings, which
  // the reset passed by read clears away.
  if ((flags & kPrimary) && colTree.read(file) < 0) return ACE_ERROR("colTree.read(file)", -1, -1);
  std::unique_ptr<TeraAuto> dict;
  if (flags & kHasDict) {
    dict = std::make_unique<TeraAuto>();
    if (dict->read(file) < 0) return ACE_ERROR("colorDict->read(file)", -1, -1);
  }
  DimeColorRecallOptions opts;
  if (opts.read(file) < 0) return ACE_ERROR("recallOpts.read(file)", -1, -1);
  flags_ = flags;
  space_ = space;
  colorDict = std::move(dict);
  recallOpts = opts;
  return 0;
}
