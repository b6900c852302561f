// The teasers of module `tie_session_result`: `DastTeaser` commands over `TeraTeaser` handles
// (the handle is registered under the teaser's own type, so the commands of either name meet
// the same object). A teaser keeps a share of its map while it lives, so a script may end the
// map first; ending the teaser drops the share.

#include <memory>
#include <mutex>
#include <unordered_map>

#include "interface/pltie/tie_map.h"
#include "interface/pltie/tie_session_result.h"
#include "interface/pltie/tie_table.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/tera/scan/tera_teaser.h"
#include "support/tie/tie_convert.h"
#include "support/tie/tie_module.h"
#include "support/tie/tie_registry.h"

namespace {

// Table rows bind script commands to a teaser object: construct, identify, end, register words and
// generate text. A row's handler reads its arguments from the TieCall by the names the row
// declares. The constructor row records a share of the map in one process-wide table keyed by the
// teaser's address; generating asks that table whether a map is held, and the destructor row
// removes the entry. Word registration goes straight to the teaser and has to come before
// generating for those words to be marked.
constexpr int kOpt = TieHandle::kOptionValue;
constexpr int kOptional = TieHandle::kOptional;

// What a teaser keeps beside itself: the share of its map.
class Kept {
 public:
  // Adds an entry even when the share is null, so a teaser built without a map is known here yet
  // has_map answers false for it. An entry already under the same address is replaced.
  void keep(const TeraTeaser* teaser, std::shared_ptr<const TeraMap> map) {
    std::lock_guard<std::mutex> guard(lock_);
    maps_[teaser] = std::move(map);
  }
  bool has_map(const TeraTeaser* teaser) {
    std::lock_guard<std::mutex> guard(lock_);
    // Uses find because operator[] would insert an entry for an unknown teaser.
    auto it = maps_.find(teaser);
    return it != maps_.end() && it->second;
  }
  void drop(const TeraTeaser* teaser) {
    // Has to stay declared before the guard: locals are destroyed in reverse order, so the mutex
    // is released first and freeing a large map does not hold up calls for other teasers.
    std::shared_ptr<const TeraMap> last;  // freed outside the lock
    std::lock_guard<std::mutex> guard(lock_);
    auto it = maps_.find(teaser);
    if (it == maps_.end()) return;
    // Once the share is moved out, erase destroys only an empty pointer while the lock is held.
    last = std::move(it->second);
    maps_.erase(it);
  }

 private:
  std::mutex lock_;
  std::unordered_map<const TeraTeaser*, std::shared_ptr<const TeraMap>> maps_;
};
// Never destroyed: a teaser may outlive static destruction.
Kept& kept() {
  // A function-local static is initialised once, on the first call, even when several threads
  // arrive together.
  static Kept* k = new Kept;
  return *k;
}

TeraTeaser* teaser(TieCall& c) {
  return c.obj<TeraTeaser>("obj");
}

constexpr const char* kNew =
    "Creates a teaser builder.\n"
    "(-pre)        the leading marker of a matched part\n"
    "(-post)       the trailing marker of a matched part\n"
    "(-max_length) the maximum total length of the teaser\n"
    "(map)         the mapping used to detect matching parts";
constexpr const char* kAdd =
    "Registers the words to be marked for a query; the number newly registered.\n"
    "(-quality)   the artificial quality of the inserted matches\n"
    "(-min_len)   accepted, without effect\n"
    "(-min_value) accepted, without effect\n"
    "(word_list)  the words to be marked\n"
    "(query)      the query to be marked in the words";
constexpr const char* kAddLegacy =
    "Legacy: registers the words to be marked for a query; the number newly registered.\n"
    "(-quality)   the artificial quality of the inserted matches\n"
    "(-min_len)   accepted, without effect\n"
    "(-min_value) accepted, without effect\n"
    "(word_list)  the words to be marked\n"
    "(query)      the query to be marked in the words";
constexpr const char* kGenerate =
    "Returns the teaser of a text, its matched parts marked.\n"
    "(-prefix) allows a prefix before the marked string\n"
    "(-suffix) allows a suffix after the marked string\n"
    "(text)    the text";
constexpr const char* kGenerateLegacy =
    "The legacy name: returns the teaser of a text, its matched parts marked.\n"
    "(-prefix) allows a prefix before the marked string\n"
    "(-suffix) allows a suffix after the marked string\n"
    "(text)    the text";

// Serves both add commands. It reads only the word list, the query and -quality; -min_len and
// -min_value are declared in the row but not passed on.
TieReply add_matches(TieCall& c) {
  const char** words = nullptr;
  const int n = list2strings(c.h.interp, c.tcl("word_list"), &words, &c.h.pool);
  // A negative count means the list gave no words array to use, so the teaser stays unchanged and
  // the answer is 0.
  if (n < 0) return 0;
  return teaser(c)->add_query_matches(n, words, c.s("query"), c.i("-quality"));
}

// Locating words reads the map: a teaser without one refuses as soon as it has words to mark.
TieReply generate(TieCall& c) {
  TeraTeaser* t = teaser(c);
  // Either count is enough to need the map: 0 matches with 2 query words and no map throws, while
  // 0 and 0 goes on to generate without one.
  if ((t->num_matches() > 0 || t->num_query_words() > 0) && !kept().has_map(t))
    throw AceException("no map specified!");
  // Bit 0 is -prefix and bit 1 is -suffix, as numbered in TEASER_GENERATE; with both given, flags
  // is 3 and the arguments are 1 and 2, both nonzero.
  return t->generate(c.s("text"), &c.h.pool, c.flags & 1, c.flags & 2, -1);
}

// The cmd argument must be a string literal, since it is joined to its neighbours: "add_strings"
// gives the command DastTeaser::add_strings and the timer DastTeaser_add_strings.
#define TEASER_ADD(cmd, help)                       \
  {                                                 \
    .name = "DastTeaser::" cmd,                     \
    .args = {tie_obj<TeraTeaser>("obj"),            \
             tie_help(help),                        \
             tie_int("-quality", kOpt, -1),         \
             tie_int("-min_len", kOpt, 3),          \
             tie_int("-min_value", kOpt, 0),        \
             tie_tcl("word_list"),                  \
             tie_string("query")},                  \
    .call = add_matches, .timer = "DastTeaser_" cmd \
  }
#define TEASER_GENERATE(cmd, help)                                               \
  {                                                                              \
    .name = "DastTeaser::" cmd,                                                  \
    .args = {tie_obj<TeraTeaser>("obj"), tie_help(help), tie_flag("-prefix", 0), \
             tie_flag("-suffix", 1), tie_string("text")},                        \
    .answer = TieAnswer::kString, .call = generate, .timer = "DastTeaser_" cmd   \
  }

const TieRow kRows[] = {
    {.name = "DastTeaser",
     .args = {tie_help(kNew), tie_string("-pre", kOpt, "<b>"), tie_string("-post", kOpt, "</b>"),
              tie_int("-max_length", kOpt, 150), tie_eval(), tie_obj<TeraMap>("map", kOptional)},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply {
       // The map argument is optional, so this may be null; the teaser is then built without a
       // map.
       const TeraMap* map = c.obj<TeraMap>("map");
       std::shared_ptr<const TeraMap> share = map ? tie_map_share(map) : nullptr;
       auto* t = new TeraTeaser(map, c.s("-pre"), c.s("-post"), c.i("-max_length"));
       kept().keep(t, std::move(share));
       return t;
     },
     .answer_type = tie_type_name<TeraTeaser*>(),
     .timer = "DastTeaser_new"},
    {.name = "DastTeaser::ident",
     .args = {tie_obj<TeraTeaser>("ident")},
     .answer = TieAnswer::kHandle,
     .call = [](TieCall& c) -> TieReply { return c.obj<TeraTeaser>("ident"); },
     .answer_type = tie_type_name<TeraTeaser*>(),
     .timer = "DastTeaser_ident"},
    {.name = "~DastTeaser",
     .args = {tie_obj<TeraTeaser>("object", TieHandle::kRequired, TieHandle::kOwnedOnly)},
     .answer = TieAnswer::kEmpty,
     .call = [](TieCall& c) -> TieReply {
       TeraTeaser* t = c.obj<TeraTeaser>("object");
       // The handle is withdrawn while the object still exists, so the registry never names a
       // deleted teaser.
       tie_erase(t);
       delete t;
       kept().drop(t);
       return TieReply::none();
     },
     .timer = "DastTeaser_delete"},
    TEASER_GENERATE("generate", kGenerate),
    TEASER_ADD("add_query_matches", kAdd),
    TEASER_GENERATE("generate_teaser", kGenerateLegacy),
    TEASER_ADD("add_strings", kAddLegacy),
};
// Enters these rows in the module declared in tie_session_result.h; kRows has internal linkage, so
// the table of the same name in tie_session_result.cpp does not clash.
TIE_ROWS(tie_session_result_module, kRows);

}  // namespace
