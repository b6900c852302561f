// The module `tie_tera`, its text tools: word-list lines and test files, string and number
// helpers, transforms, pattern learning, token transitions, string statistics, pair edits, the
// approximate grep and quality rescales, as rows of thin commands (tie_table.h), in the order
// the module registers them.
//
// What the kernel routines take on trust is judged in the rows' checks, before they run: byte
// ranges outside the string, class tables that are too short, text that is no base64, model
// numbers without a scoring function, qualities outside the rescale table, compressors that
// draw nothing, lists of non-integers, and file names a command must not write. Files the
// commands write appear under their names only when whole (tie_text_file.h).
//
// Lifetimes. Every object these commands make belongs to the script. A learner made with a map
// of the script's holds a share of it, so neither `~TeraMap` nor `del_tera_map_ref` frees a map
// it still reads; other maps it copies. The transition counters copy their maps anyway.

#include "interface/pltie/tie_text.h"

#include <tcl.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "interface/pltie/tie_map.h"
#include "interface/pltie/tie_shares.h"
#include "interface/pltie/tie_table.h"
#include "interface/pltie/tie_tera.h"
#include "interface/pltie/tie_text_file.h"
#include "kernel/ace/ace_alloc.h"
#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_wrap.h"
#include "kernel/tera/measure/tera_correct.h"
#include "kernel/tera/measure/tera_grep.h"
#include "kernel/tera/measure/tera_pair_edit.h"
#include "kernel/tera/measure/tera_rescale.h"
#include "kernel/tera/measure/tera_transition.h"
#include "kernel/tera/score/tera_eval.h"
#include "kernel/tera/store/tera_reader.h"
#include "kernel/tera/store/tera_word_list.h"
#include "kernel/tera/text/tera_base.h"
#include "kernel/tera/text/tera_map.h"
#include "kernel/tera/text/tera_string_comp.h"
#include "kernel/tera/text/tera_transform.h"
#include "support/tie/tie_module.h"
#include "support/tie/tie_registry.h"

namespace {

constexpr int kOpt = TieHandle::kOptionValue;
constexpr int kOptional = TieHandle::kOptional;
constexpr int kRequired = TieHandle::kRequired;
constexpr unsigned kOwned = TieHandle::kOwnedOnly;

// The script's transforms: its handle is one share, so an object that ever keeps a transform
// of the script's can take another and the transform stays while it reads it.
TieShares<TeraTransform>& transforms() {
  static auto* s = new TieShares<TeraTransform>;  // never destroyed: keepers may outlive it
  return *s;
}

// The map a learner aligns through, held as long as the learner lives: a map the script owns
// by a share, any other (the debug map, a map an index lends) as a copy, since its owner may go
// first.
std::shared_ptr<const TeraMap> kept_map(const TeraMap* map) {
  if (!map || tie_map_writable(map)) return tie_map_share(map);
  return std::make_shared<const TeraMap>(map);
}

// The script's pattern learner with the map it aligns through.
class ScriptCorrect : public TeraCorrect {
 public:
  explicit ScriptCorrect(std::shared_ptr<const TeraMap> map)
      : TeraCorrect(map.get()), map_(std::move(map)) {}

 private:
  std::shared_ptr<const TeraMap> map_;
};

// ---- checks of the values a row's call would otherwise take on trust

// The word the value `name` was read from, as the script wrote it.
const char* word_of(const TieCall& c, TieName name) {
  const int word = c.value(name).word;
  return word > 0 ? Tcl_GetString(c.h.objv[word]) : "";
}

void refuse_input_name(TieCall& c, TieName name) {
  if (const char* why = tie_input_refusal(c.s(name))) tie_refuse(c, name, why, c.s(name));
}
void refuse_output_name(TieCall& c, TieName name, std::initializer_list<const char*> inputs) {
  if (const char* why = tie_output_refusal(c.s(name), inputs)) tie_refuse(c, name, why, c.s(name));
}
void refuse_negative_count(TieCall& c, TieName name) {
  if (c.i(name) < 0) tie_refuse(c, name, "Negative number of entries:", word_of(c, name));
}

// What the kernel writes to a path goes to a new file first; `write` gets its name and answers
// the kernel's value. A negative value, or a new file that cannot take the target's name, -1.
template <class Write>
long long written(const char* target, Write&& write) {
  TieOutputFile out(target);
  if (!out.path()) return -1;
  const long long rc = write(out.path());
  if (rc < 0) return rc;
  return out.commit() < 0 ? -1 : rc;
}

// A stream the command opened, closed on every exit.
struct Closer {
  void operator()(FILE* f) const { std::fclose(f); }
};
using Stream = std::unique_ptr<FILE, Closer>;

// Closes a written stream; false when anything of it was not written.
bool closed_whole(Stream& stream) {
  if (!stream) return true;
  bool ok = std::ferror(stream.get()) == 0;
  ok &= std::fclose(stream.release()) == 0;
  return ok;
}

// The words of `filein` into `fileout` (and the taken lines into `fileindex`), each file under
// its name only when whole.
TieReply extract(TieCall& c) {
  Stream in(AceFile::open(c.s("filein"), "rb"));
  if (!in) return ACE_ERROR("filein= AceFile::open(filein,\"rb\")", -1, -1);
  TieOutputFile out_file(c.s("fileout"));
  Stream out(out_file.path() ? AceFile::open(out_file.path(), "wb") : nullptr);
  if (!out) return ACE_ERROR("fileout= AceFile::open(fileout,\"wb\")", -1, -1);
  std::unique_ptr<TieOutputFile> index_file;
  Stream index;
  if (c.s("fileindex")) {
    index_file = std::make_unique<TieOutputFile>(c.s("fileindex"));
    index.reset(index_file->path() ? AceFile::open(index_file->path(), "wb") : nullptr);
    if (!index) return ACE_ERROR("fileindex= AceFile::open(fileindex,\"wb\")", -1, -1);
  }
  const int rc =
      tera_extract_words(in.get(), out.get(), index.get(), c.s("-skip_file"), (c.flags & 1) != 0,
                         c.s("-lead"), c.obj<AceReporter>("-report"));
  if (!closed_whole(out) || !closed_whole(index)) return ACE_ERROR("fclose(fileout)", -1, -1);
  if (rc < 0) return rc;
  if (out_file.commit() < 0 || (index_file && index_file->commit() < 0)) return -1;
  return rc;
}

// The bytes of a class table: the first 256 of the option's byte array.
const unsigned char* class_table(Tcl_Obj* value, int* length) {
  return Tcl_GetByteArrayFromObj(value, length);
}

// The alignment as {start end score script}; no object when the kernel traces none.
TieReply pair_edit(TieCall& c) {
  int length = 0;
  const unsigned char* classes = c.tcl("-map") ? class_table(c.tcl("-map"), &length) : nullptr;
  char* script = nullptr;
  int start = 0;
  int end = 0;
  const int score =
      tera_edit(c.s("horizontal"), c.s("vertical"), classes, c.flags, &script, &start, &end);
  std::unique_ptr<char, void (*)(void*)> held(script, ace_delete);
  if (score < 0 || !script) return static_cast<Tcl_Obj*>(nullptr);
  Tcl_Obj* items[] = {Tcl_NewIntObj(start), Tcl_NewIntObj(end), Tcl_NewIntObj(score),
                      Tcl_NewStringObj(script, -1)};
  return Tcl_NewListObj(4, items);
}

// The values of a Tcl list of integers; false for a word that is no list or no integer (its
// text in `bad`).
bool integers_of(Tcl_Obj* list, std::map<int, long long>* counts, long long* most,
                 const char** bad) {
  int n = 0;
  Tcl_Obj** items = nullptr;
  if (Tcl_ListObjGetElements(nullptr, list, &n, &items) != TCL_OK) {
    *bad = Tcl_GetString(list);
    return false;
  }
  for (int i = 0; i < n; ++i) {
    int value = 0;
    if (tie_get_int(nullptr, items[i], &value) != TCL_OK) {
      *bad = Tcl_GetString(items[i]);
      return false;
    }
    if (counts) *most = std::max(*most, ++(*counts)[value]);
  }
  return true;
}

// Element k - 1 lists, ascending, the values that occur exactly k times.
TieReply unique(TieCall& c) {
  std::map<int, long long> counts;
  long long most = 0;
  const char* bad = nullptr;
  if (!integers_of(c.tcl("list"), &counts, &most, &bad)) return static_cast<Tcl_Obj*>(nullptr);
  Tcl_Obj* result = Tcl_NewListObj(0, nullptr);
  std::vector<Tcl_Obj*> slots(static_cast<size_t>(most));
  for (auto& slot : slots) slot = Tcl_NewListObj(0, nullptr);
  for (const auto& [value, count] : counts)
    Tcl_ListObjAppendElement(nullptr, slots[static_cast<size_t>(count - 1)], Tcl_NewIntObj(value));
  for (Tcl_Obj* slot : slots) Tcl_ListObjAppendElement(nullptr, result, slot);
  return result;
}

// The number of ';'-separated pieces of a custom shape (a last empty piece not counted).
int custom_pieces(const char* text) {
  int pieces = 1;
  for (const char* p = text; *p; ++p) pieces += *p == ';';
  const size_t n = std::strlen(text);
  return n > 0 && text[n - 1] == ';' ? pieces - 1 : pieces;
}

TieReply create_shape(TieCall& c) {
  TeraRescaleConfig config;
  config.shape = TeraRescaleConfig::enum_from_str(c.s("shape"));
  config.penalty = c.i("-penalty");
  config.threshold = c.i("-threshold");
  config.keep_perfect = c.flags & 1;
  // Exactly 256 values make a table; any other count leaves none, and the kernel refuses a
  // custom shape without one.
  if (c.s("-custom") && custom_pieces(c.s("-custom")) == 256)
    config.parse_custom_shape(c.s("-custom"));
  return static_cast<const void*>(TeraRescale::create_rescale(config, 1));
}

// The longest text length a scoring function is asked about: their arithmetic is int, and a
// product of two lengths must stay one.
constexpr long long kMostLength = 32767;

// The entries one call of `tera_random_file` writes at most (each up to 255 characters).
constexpr long long kMostRandomEntries = 10'000'000;

void check_random_file(TieCall& c) {
  refuse_output_name(c, "filename", {});
  // The generator draws lengths from the minimum up to below the maximum, at most 255.
  if (c.i("-min_length") < 0 || c.i("-min_length") > 255)
    tie_refuse(c, "-min_length", "Length outside 0 to 255:", "-min_length");
  if (c.i("-max_length") <= c.i("-min_length") || c.i("-max_length") > 256)
    tie_refuse(c, "-max_length",
               "No length from -min_length up to below it (at most 256):", "-max_length");
}

// The C library's generator serves every draw of the process: a script's seed makes its draws
// repeatable.
void seed_draws(int seed) {
  if (seed) std::srand(static_cast<unsigned>(seed));
}

constexpr const char* kAcceptHelp =
    "This routine returns a boolean, whether the word is okay\naccording to some conditions "
    "triggered by options\n1=> length<64,\n2=> alternatives okay,\n4=> not too many repetitions";
constexpr const char* kEntryHelp =
    "This routine produces a string from the arguments that can\nbe used to correctly format an "
    "input file for all the making\nroutines used in pellimar (TeraEdit::make, TeraAsso::make,\n"
    "TeraAutomaton::make), where the attributes are not yet read\nby any of the mentioned "
    "functions\n";
constexpr const char* kRandomHelpText =
    "This routine generates a random tera_file of a given length using the\nTokens in given order "
    "with decreasing probability.\nIf the probability of the first character is 1, the "
    "probability of the\nn'th character is 1/n. The distribution of word lengths is uniform over\n"
    "the given range. Seed initilizes the random generator\n";
constexpr const char* kUniqueHelp =
    "This routine takes a list of integers and produces a list of lists.\nThe index into this "
    "list indicates the frequency of the occurrence\nof the members of this list in the input "
    "list. The length of the result\nis therefore the maximum occurrence of any entry in the "
    "input\n";
constexpr const char* kShapeHelpText =
    "Creates a new object for rescaling qualities to confidences.\n(keep_perfect)  Don't apply "
    "penalty to perfect hits\n(threshold)     Threshold for applying the shape\n(penalty)       "
    "Penalty for the quality\n(shape)         String identifying the shape: IDENTITY, "
    "MANDATORY,\n                OPTIONAL, FILTER, NOT, CUSTOM or RESCALE";

const TieRow kRows[] = {
    // ---- string, number and file tools
    {.name = "tera_real_len",
     .args = {tie_help("This routine returns the length of a string that may include local\n"
                       "character alternatives like the ones returns from tera_synchronize.\n"
                       "(no mapping). If brackets are unbalanced, produces an error -1\n"),
              tie_string("string")},
     .call = [](TieCall& c) -> TieReply { return tera_real_len(c.s("string")); }},
    {.name = "tera_accept",
     .args = {tie_help(kAcceptHelp), tie_string("string"), tie_int("options")},
     .call = [](TieCall& c) -> TieReply { return tera_accept(c.s("string"), c.i("options")); }},
    // The id is read as C reads a decimal number and cut to 32 bits: "-1" gives ffffffff.
    {.name = "tera_entry",
     .args = {tie_help(kEntryHelp), tie_wide_in("info", 0, UINT32_MAX), tie_string("string")},
     .answer = TieAnswer::kString,
     .call = [](TieCall& c) -> TieReply {
       constexpr int kLine = 4048;
       char* line = c.h.pool.alloc_array<char>(kLine);
       line[0] = '\0';
       if (std::strlen(c.s("string")) < 4000) {
         const auto id = static_cast<uint32_t>(c.wide("info"));
         tera_entry_print(line, kLine, id, c.s("string"));
       }
       return static_cast<const char*>(line);
     }},
    // Reading stops at the first character that is no digit of the base.
    {.name = "tera_split",
     .args = {tie_help("Decomposes a line from a tera file,\ninto the info, additional info, and "
                       "the string value."),
              tie_string("line"), tie_eval(), tie_int("base", kOptional, 16)},
     .answer = TieAnswer::kList,
     .call = [](TieCall& c) -> TieReply {
       uint32_t id = 0;
       const char* string = TeraStandardReader::scan(c.s("line"), &id, c.i("base"));
       Tcl_Obj* items[] = {Tcl_NewStringObj(string, -1), Tcl_NewIntObj(static_cast<int32_t>(id))};
       return Tcl_NewListObj(2, items);
     },
     .check =
         [](TieCall& c) {
           uint32_t id = 0;
           if (c.i("base") < 2 || c.i("base") > 36) {
             tie_refuse(c, "base", "Base outside 2 to 36:", "base");
           } else if (!TeraStandardReader::scan(c.s("line"), &id, c.i("base"))) {
             tie_refuse(c, "line", "Id beyond 32 bits:", c.s("line"));
           }
         }},
    {.name = "tera_random_file",
     .args = {tie_help(kRandomHelpText), tie_string("filename"),
              tie_int_in("num_entries", 0, kMostRandomEntries), tie_int("-seed", kOpt, 1),
              tie_int("-min_length", kOpt, 4), tie_int("-max_length", kOpt, 24),
              tie_string("-tokens", kOpt, "A-Z0-9\\ -.")},
     .answer = TieAnswer::kWide,
     .call = [](TieCall& c) -> TieReply {
       return written(c.s("filename"), [&](const char* path) {
         return tera_random_file(path, c.i("num_entries"), static_cast<unsigned>(c.i("-seed")),
                                 c.i("-min_length"), c.i("-max_length"), c.s("-tokens"));
       });
     },
     .check = check_random_file},
    {.name = "tera_mix_files",
     .args = {tie_help("This routine generates a random product file from two files\n"),
              tie_string("file1"), tie_string("file2"), tie_string("fileout"),
              tie_int("num_entries"), tie_int("-seed", kOpt, 0)},
     .call = [](TieCall& c) -> TieReply {
       return written(c.s("fileout"), [&](const char* path) -> long long {
         return tera_mix_files(c.s("file1"), c.s("file2"), path, c.i("num_entries"),
                               static_cast<unsigned>(c.i("-seed")));
       });
     },
     .check =
         [](TieCall& c) {
           refuse_input_name(c, "file1");
           refuse_input_name(c, "file2");
           refuse_output_name(c, "fileout", {c.s("file1"), c.s("file2")});
           refuse_negative_count(c, "num_entries");
         }},
    {.name = "tera_template_file",
     .args = {tie_help("This routine generates a random tera_file of a given length using the\n"
                       "statistics in the template file. Seed initilizes the random generator\n"),
              tie_string("template_file"), tie_string("filename"), tie_int("num_entries"),
              tie_int("-seed", kOpt, 1)},
     .answer = TieAnswer::kWide,
     .call = [](TieCall& c) -> TieReply {
       return written(c.s("filename"), [&](const char* path) {
         return tera_template_file(c.s("template_file"), path, c.i("num_entries"),
                                   static_cast<unsigned>(c.i("-seed")));
       });
     },
     .check =
         [](TieCall& c) {
           refuse_input_name(c, "template_file");
           refuse_output_name(c, "filename", {c.s("template_file")});
           refuse_negative_count(c, "num_entries");
         }},
    {.name = "tera_model",
     .args = {tie_help("Converts a string into a model."), tie_string("model")},
     .call = [](TieCall& c) -> TieReply { return TeraEval::get_model_enum(c.s("model")); }},
    {.name = "tera_redundant",
     .args = {tie_help("Gets redundant length."), tie_int("raw")},
     .call = [](TieCall& c) -> TieReply { return TeraEval::redundant(c.i("raw")); }},
    // A model number without a scoring function never reaches a call, nor does a match longer
    // than the query or the entry: no comparison has one, and the models' values for it leave
    // 0 to 255.
    {.name = "tera_eval",
     .args = {tie_help("Eval test."), tie_int("model"), tie_int_in("query", 0, kMostLength),
              tie_int_in("match", 0, kMostLength), tie_int_in("entry", 0, kMostLength)},
     .call = [](TieCall& c) -> TieReply {
       return TeraEval::bounded_quality(TeraEval::get_model_func(c.i("model"), 0), c.i("query"),
                                        c.i("match"), c.i("entry"));
     },
     .check =
         [](TieCall& c) {
           if (c.i("model") < 0 || c.i("model") >= TeraEval::kNumModels ||
               !TeraEval::get_model_func(c.i("model"), 0))
             tie_refuse(c, "model", "No scoring function for model:", word_of(c, "model"));
           else if (c.i("match") > c.i("query") || c.i("match") > c.i("entry"))
             tie_refuse(c, "match",
                        "Match longer than the query or the entry:", word_of(c, "match"));
         }},
    // Byte positions: `from` within the string (its end included), `to` at least `from` - 1;
    // bytes past the end are simply not there.
    {.name = "tera_string_range",
     .args = {tie_help("cuts out the range of a string based on C-character positions\n( not "
                       "number of unicodes as the string range command does)\nneeded for "
                       "positions received from a TeraScanGraph"),
              tie_string("string"), tie_int("from"), tie_int("to")},
     .answer = TieAnswer::kString,
     .call = [](TieCall& c) -> TieReply {
       const long long length = static_cast<long long>(std::strlen(c.s("string")));
       const long long from = c.i("from");
       const long long last = std::min<long long>(c.i("to"), length - 1);
       const long long n = last >= from ? last - from + 1 : 0;
       char* range = c.h.pool.alloc_array<char>(n + 1);
       std::memcpy(range, c.s("string") + from, static_cast<size_t>(n));
       range[n] = '\0';
       return static_cast<const char*>(range);
     },
     .check =
         [](TieCall& c) {
           const long long length = static_cast<long long>(std::strlen(c.s("string")));
           if (c.i("from") < 0 || c.i("from") > length)
             tie_refuse(c, "from", "Position outside the string:", word_of(c, "from"));
           else if (static_cast<long long>(c.i("to")) < static_cast<long long>(c.i("from")) - 1)
             tie_refuse(c, "to", "End before the start:", word_of(c, "to"));
         }},
    {.name = "tera_extract",
     .args = {tie_flag("-bi_word", 0), tie_string("-lead", kOpt, ""),
              tie_string("-skip_file", kOpt, nullptr), tie_obj<AceReporter>("-report", kOpt),
              tie_string("filein"), tie_string("fileout"), tie_eval(),
              tie_string("fileindex", kOptional, nullptr)},
     .call = extract,
     .check =
         [](TieCall& c) {
           refuse_input_name(c, "filein");
           refuse_output_name(c, "fileout", {c.s("filein")});
           if (!c.s("fileindex")) return;
           if (!std::strcmp(c.s("fileindex"), c.s("fileout")))
             tie_refuse(c, "fileindex", "Names the output file:", c.s("fileindex"));
           refuse_output_name(c, "fileindex", {c.s("filein"), c.s("fileout")});
         }},
    {.name = "magic_string",
     .args = {tie_help("This function translates a number into a unique string that can be\n"
                       "retranslated using magic_number\n"),
              tie_int("number")},
     .answer = TieAnswer::kString,
     .call = [](TieCall& c) -> TieReply {
       return static_cast<const char*>(magic_string(c.i("number"), c.h.pool.alloc_array<char>(8)));
     }},
    {.name = "magic_number",
     .args = {tie_help("This function translates a string into a unique integer,\nif the string "
                       "has up to 6 characters using A-Z 0-9 and some special\ncharacters "
                       "including '_' (See also magic_string).\n"),
              tie_string("string")},
     .call = [](TieCall& c) -> TieReply { return magic_number(c.s("string")); }},

    // ---- transforms
    {.name = "TeraTransform::factory",
     .args = {tie_help("Returns a TeraTransform object with the given description."),
              tie_string("func"), tie_string("encoding", kOptional, nullptr)},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply {
       return static_cast<const void*>(transforms().own(
           TeraTransform::factory(c.s("func"), c.s("encoding") ? c.s("encoding") : "utf-8")));
     },
     .answer_type = tie_type_name<TeraTransform*>()},
    {.name = "TeraTransform",
     .args = {tie_help("Private constructor for TeraTransform cannot be called")},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall&) -> TieReply { return static_cast<const void*>(nullptr); },
     .answer_type = tie_type_name<TeraTransform*>(),
     .timer = "TeraTransform_priv"},
    // The script's share goes with its handle: the transform is freed unless a keeper holds it.
    {.name = "~TeraTransform",
     .args = {tie_obj<TeraTransform>("object", kRequired, kOwned)},
     .answer = TieAnswer::kEmpty,
     .call = [](TieCall& c) -> TieReply {
       TeraTransform* transform = c.obj<TeraTransform>("object");
       tie_erase(transform);
       transforms().release(transform);
       return TieReply::none();
     }},
    tie_ident_row<TeraTransform>("TeraTransform::ident"),
    {.name = "TeraTransform::code",
     .args = {tie_obj<TeraTransform>("obj"),
              tie_help("This function transforms a string into another string"),
              tie_string("string")},
     .answer = TieAnswer::kString,
     .call = [](TieCall& c) -> TieReply {
       return static_cast<const char*>(c.obj<TeraTransform>("obj")->code(c.s("string"), &c.h.pool));
     }},
    {.name = "TeraTransform::eval",
     .args = {tie_obj<TeraTransform>("obj"),
              tie_help("This function transforms a string into an integer\nTransform must "
                       "produce a number to work properly"),
              tie_string("string")},
     .call = [](TieCall& c) -> TieReply {
       return c.obj<TeraTransform>("obj")->eval(c.s("string"));
     }},
    {.name = "TeraTransform::set_resource_path",
     .args = {tie_help("Publish resources path.\n"), tie_string("path")},
     .call = [](TieCall& c) -> TieReply {
       TeraTransform::set_resource_path(c.s("path"));  // the kernel keeps its own copy
       return 0;
     }},
    {.name = "pl_unique",
     .args = {tie_help(kUniqueHelp), tie_tcl("list")},
     .answer = TieAnswer::kList,
     .call = unique,
     .check =
         [](TieCall& c) {
           const char* bad = nullptr;
           long long most = 0;
           if (!integers_of(c.tcl("list"), nullptr, &most, &bad))
             tie_refuse(c, "list", "Not a list of integers:", bad);
         }},

    // ---- error patterns
    {.name = "TeraCorrect",
     .args = {tie_help("Creates new tera correct structure."), tie_obj<TeraMap>("-map", kOpt)},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply {
       TeraCorrect* learner = new ScriptCorrect(kept_map(c.obj<TeraMap>("-map")));
       return static_cast<const void*>(learner);
     },
     .answer_type = tie_type_name<TeraCorrect*>(),
     .timer = "TeraCorrect_new"},
    tie_ident_row<TeraCorrect>("TeraCorrect::ident"),
    // Only the constructor command makes learners.
    {.name = "~TeraCorrect",
     .args = {tie_obj<TeraCorrect>("object", kRequired, kOwned)},
     .answer = TieAnswer::kEmpty,
     .call = [](TieCall& c) -> TieReply {
       auto* learner = static_cast<ScriptCorrect*>(c.obj<TeraCorrect>("object"));
       tie_erase(learner);
       delete learner;
       return TieReply::none();
     }},
    {.name = "TeraCorrect::enter",
     .args = {tie_obj<TeraCorrect>("obj"),
              tie_help("Analysis differences and enters them into the tree.\nWeight is the "
                       "frequency this correction happened."),
              tie_string("query"), tie_string("cand"), tie_int("frequency")},
     .call = [](TieCall& c) -> TieReply {
       return c.obj<TeraCorrect>("obj")->enter(c.s("query"), c.s("cand"), c.i("frequency"));
     }},
    // Through a new file of the command's, so the kernel's own side file never takes the name
    // of a file of the script's.
    {.name = "TeraCorrect::write",
     .args = {tie_obj<TeraCorrect>("obj"), tie_help("Simply write ascii-text."),
              tie_string("filename")},
     .call = [](TieCall& c) -> TieReply {
       return static_cast<int>(written(c.s("filename"), [&](const char* path) -> long long {
         return c.obj<TeraCorrect>("obj")->write(path);
       }));
     },
     .check = [](TieCall& c) { refuse_output_name(c, "filename", {}); }},
    {.name = "TeraCorrect::read",
     .args = {tie_obj<TeraCorrect>("obj"),
              tie_help("Reads ascii file created with TeraCorrect::write."),
              tie_string("filename")},
     .call = [](TieCall& c) -> TieReply {
       return c.obj<TeraCorrect>("obj")->read(c.s("filename"));
     },
     .check = [](TieCall& c) { refuse_input_name(c, "filename"); }},
    {.name = "TeraCorrect::clean",
     .args = {tie_obj<TeraCorrect>("obj"), tie_help("Clean structure.")},
     .call = [](TieCall& c) -> TieReply { return c.obj<TeraCorrect>("obj")->clean(); }},
    // A model name that names no model is refused before any scoring.
    {.name = "TeraCorrect::improve",
     .args = {tie_obj<TeraCorrect>("obj"),
              tie_help("Returns the improved evaluation number (between 0 and 255),\nusing the "
                       "correction tree with a certain partial weight\n(also between 0 and "
                       "255)."),
              tie_string("query"), tie_string("cand"), tie_choice("model", kTieModels)},
     .call = [](TieCall& c) -> TieReply {
       return c.obj<TeraCorrect>("obj")->improve(c.s("query"), c.s("cand"),
                                                 TeraEval::get_model_enum(c.s("model")));
     }},

    // ---- token transitions
    {.name = "TeraTransition",
     .args = {tie_help("Instantiates a transition counting object using a map.\nThe triple "
                       "flag triggers usage of trigrams as well"),
              tie_flag("-triple", 0), tie_obj<TeraMap>("map")},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply {
       return static_cast<const void*>(new TeraTransition(c.obj<TeraMap>("map"), c.flags));
     },
     .answer_type = tie_type_name<TeraTransition*>(),
     .timer = "TeraTransition_new"},
    tie_ident_row<TeraTransition>("TeraTransition::ident"),
    {.name = "~TeraTransition",
     .args = {tie_obj<TeraTransition>("object", kRequired, kOwned)},
     .answer = TieAnswer::kEmpty,
     .call = [](TieCall& c) -> TieReply {
       TeraTransition* statistics = c.obj<TeraTransition>("object");
       tie_erase(statistics);
       delete statistics;
       return TieReply::none();
     }},
    {.name = "TeraTransition::stat",
     .args = {tie_obj<TeraTransition>("obj"), tie_string("string")},
     .call = [](TieCall& c) -> TieReply {
       return c.obj<TeraTransition>("obj")->stat(c.s("string"));
     }},
    {.name = "TeraTransition::eval",
     .args = {tie_obj<TeraTransition>("obj"), tie_string("string")},
     .call = [](TieCall& c) -> TieReply {
       return c.obj<TeraTransition>("obj")->eval(c.s("string"));
     }},
    {.name = "TeraTransition::dump",
     .args = {tie_obj<TeraTransition>("obj"),
              tie_help("dumps a binary version of character transition stats"),
              tie_obj<AceReporter>("-report", kOpt), tie_string("file")},
     .answer = TieAnswer::kWide,
     .call = [](TieCall& c) -> TieReply {
       return written(c.s("file"), [&](const char* path) -> long long {
         return c.obj<TeraTransition>("obj")->dump(path, c.obj<AceReporter>("-report"));
       });
     },
     .check = [](TieCall& c) { refuse_output_name(c, "file", {}); }},
    {.name = "TeraTransition::load",
     .args = {tie_obj<TeraTransition>("obj"),
              tie_help("loads a binary file with character transitions"), tie_flag("-map", 0),
              tie_string("file")},
     .answer = TieAnswer::kWide,
     .call = [](TieCall& c) -> TieReply {
       const int mode = (c.flags & 1) ? AceWrap::kMap : AceWrap::kRead;
       return static_cast<long long>(
           c.obj<TeraTransition>("obj")->load(c.s("file"), mode, nullptr));
     },
     .check = [](TieCall& c) { refuse_input_name(c, "file"); }},
    {.name = "TeraTransition::make",
     .args = {tie_obj<TeraTransition>("obj"),
              tie_help("Reads a terafile counting the character transitions"), tie_string("file")},
     .call = [](TieCall& c) -> TieReply { return c.obj<TeraTransition>("obj")->make(c.s("file")); },
     .check = [](TieCall& c) { refuse_input_name(c, "file"); }},

    // ---- string statistics and their compressors
    {.name = "StringStats",
     .args = {tie_help("New stats structure for word compression")},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall&) -> TieReply {
       return static_cast<const void*>(new StringStats(StringComp::kMaxContexts));
     },
     .answer_type = tie_type_name<StringStats*>(),
     .timer = "StringStats_new"},
    tie_ident_row<StringStats>("StringStats::ident"),
    {.name = "~StringStats",
     .args = {tie_obj<StringStats>("object", kRequired, kOwned)},
     .answer = TieAnswer::kEmpty,
     .call = [](TieCall& c) -> TieReply {
       StringStats* stats = c.obj<StringStats>("object");
       tie_erase(stats);
       delete stats;
       return TieReply::none();
     }},
    {.name = "StringStats::insert",
     .args = {tie_obj<StringStats>("obj"), tie_help("Inserts string in stats structure."),
              tie_string("string")},
     .answer = TieAnswer::kWide,
     .call = [](TieCall& c) -> TieReply {
       return static_cast<long long>(c.obj<StringStats>("obj")->insert(c.s("string")));
     }},
    {.name = "StringStats::make",
     .args = {tie_obj<StringStats>("obj"),
              tie_help("creates new string Comparison structure, and make all stats "
                       "structures."),
              tie_obj<AceReporter>("rep", kOptional)},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply {
       return static_cast<const void*>(c.obj<StringStats>("obj")->make(c.obj<AceReporter>("rep")));
     },
     .answer_type = tie_type_name<StringComp*>()},
    {.name = "StringComp",
     .args = {tie_help("Creates a string comparison structure")},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall&) -> TieReply { return static_cast<const void*>(new StringComp); },
     .answer_type = tie_type_name<StringComp*>(),
     .timer = "StringComp_new"},
    tie_ident_row<StringComp>("StringComp::ident"),
    {.name = "~StringComp",
     .args = {tie_obj<StringComp>("object", kRequired, kOwned)},
     .answer = TieAnswer::kEmpty,
     .call = [](TieCall& c) -> TieReply {
       StringComp* comp = c.obj<StringComp>("object");
       tie_erase(comp);
       delete comp;  // cleans its trees
       return TieReply::none();
     }},
    // A compressor with no length above 0 draws nothing: refused, never drawn from. `-seed`
    // makes the draws repeatable (0: the generator goes on as it is).
    {.name = "StringComp::random",
     .args = {tie_obj<StringComp>("obj"), tie_help("Creates string from tree."),
              tie_int("-seed", kOpt, 0)},
     .answer = TieAnswer::kString,
     .call = [](TieCall& c) -> TieReply {
       seed_draws(c.i("-seed"));
       return static_cast<const char*>(c.obj<StringComp>("obj")->random(&c.h.pool));
     },
     .check =
         [](TieCall& c) {
           const StringComp* comp = c.obj<StringComp>("obj");
           if (!comp->lengthTree || comp->longest < 1)
             tie_refuse(c, "obj", "Empty compressor: it draws no string:", word_of(c, "obj"));
         }},

    // ---- pair edits, grep, map references
    {.name = "pl_edit",
     .args = {tie_help("Single string comparison, edit distance computation."),
              tie_tcl("-map", kOpt), tie_flag("-left", 0), tie_flag("-right", 1),
              tie_flag("-transpose", 2), tie_string("horizontal"), tie_string("vertical")},
     .answer = TieAnswer::kList,
     .call = pair_edit,
     .check =
         [](TieCall& c) {
           int length = 0;
           if (c.tcl("-map")) class_table(c.tcl("-map"), &length);
           if (c.tcl("-map") && length < 256)
             tie_refuse(c, "-map", "Class table shorter than 256 bytes:", "-map");
         }},
    // Hits go to standard output, flushed before the script goes on.
    {.name = "tgrep",
     .args = {tie_help("This routine finds all good occurrences of pattern in file.\n"),
              tie_int("-min", kOpt, 2), tie_flag("-transpose", 2), tie_string("pattern"),
              tie_string("file")},
     .call = [](TieCall& c) -> TieReply {
       const int hits = tgrep(c.s("pattern"), c.s("file"), c.i("-min"), c.flags);
       std::fflush(stdout);
       return hits;
     }},
    // The script's share goes with the handle: the map stays while anything else reads it.
    {.name = "del_tera_map_ref",
     .args = {tie_help("Delete a reference to a TeraMap object"), tie_obj<TeraMap>("object")},
     .call = [](TieCall& c) -> TieReply {
       const TeraMap* map = c.obj<TeraMap>("object");
       tie_erase(map);
       tie_map_release(map);
       return 0;
     }},

    // ---- rescales
    {.name = "TeraRescale::create_shape",
     .args = {tie_help(kShapeHelpText), tie_flag("-keep_perfect", 0),
              tie_int("-threshold", kOpt, 190), tie_int("-penalty", kOpt, 0),
              tie_string("-custom", kOpt, nullptr), tie_choice("shape", kTieShapes)},
     .answer = TieAnswer::kHandle,
     .call = create_shape,
     .answer_type = tie_type_name<TeraRescale*>()},
    // Filtered qualities answer their negative mark as a value.
    {.name = "TeraRescale::rescale",
     .args = {tie_obj<TeraRescale>("obj"),
              tie_help("Calculates the confidence for the given quality.\nA negative confidence "
                       "means that the quality is filtered.\n(quality) Quality to be rescaled to "
                       "the confidence"),
              tie_int("quality")},
     .call = [](TieCall& c) -> TieReply {
       return c.obj<TeraRescale>("obj")->table[c.i("quality")];
     },
     .error_switch = false,
     .check =
         [](TieCall& c) {
           if (c.i("quality") < 0 || c.i("quality") > 255)
             tie_refuse(c, "quality", "Quality outside 0 to 255:", word_of(c, "quality"));
         }},
    {.name = "TeraRescale::destroy",
     .args = {tie_obj<TeraRescale>("obj", kRequired, kOwned),
              tie_help("Deletes the given rescale shape")},
     .call = [](TieCall& c) -> TieReply {
       TeraRescale* rescale = c.obj<TeraRescale>("obj");
       tie_erase(rescale);
       delete rescale;
       return 1;
     }},
    {.name = "TeraRescale::check_monotonicity",
     .args = {tie_obj<TeraRescale>("obj"), tie_help("Checks the rescale for monotonicity")},
     .call = [](TieCall& c) -> TieReply {
       return c.obj<TeraRescale>("obj")->check_monotonicity();
     }},

    // ---- base64 of bytes (Tcl's byte-array form, as binary encode base64 reads them); the
    // decoded bytes come back as a byte array
    {.name = "base64_encode",
     .args = {tie_bytes("bytes")},
     .answer = TieAnswer::kString,
     .call = [](TieCall& c) -> TieReply {
       const int n = c.i("bytes");
       char* text = c.h.pool.alloc_array<char>(tera_b64_encode_length(n) + 1);
       const int length =
           tera_b64_encode(n, reinterpret_cast<const unsigned char*>(c.s("bytes")), text);
       text[length] = '\0';
       return static_cast<const char*>(text);
     },
     .check =
         [](TieCall& c) {
           if (c.wide("bytes") > INT32_MAX / 2) tie_refuse(c, "bytes", "Data too long:", "bytes");
         }},
    // Text the decoder refuses is refused before anything is answered.
    {.name = "base64_decode",
     .args = {tie_string("string")},
     .answer = TieAnswer::kList,
     .call = [](TieCall& c) -> TieReply {
       const int n = static_cast<int>(std::strlen(c.s("string")));
       auto* bytes = c.h.pool.alloc_array<unsigned char>(tera_b64_decode_length(n) + 1);
       const int length = tera_b64_decode(c.s("string"), bytes);
       return Tcl_NewByteArrayObj(bytes, length);
     },
     .check =
         [](TieCall& c) {
           const size_t n = std::strlen(c.s("string"));
           if (n > INT32_MAX / 2) {
             tie_refuse(c, "string", "Text too long:", "string");
             return;
           }
           auto* bytes =
               c.h.pool.alloc_array<unsigned char>(tera_b64_decode_length(static_cast<int>(n)) + 1);
           if (tera_b64_decode(c.s("string"), bytes) < 0)
             tie_refuse(c, "string", "Not base64 text:", c.s("string"));
         }},
};
TIE_ROWS(tie_tera_module, kRows);

}  // namespace

bool tie_transform_owned(const TeraTransform* transform) {
  return transforms().owned(transform);
}
