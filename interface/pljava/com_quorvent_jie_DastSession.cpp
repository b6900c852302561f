// Natives of com/quorvent/jie/DastSession: a search session on a record base, its commands,
// and its configuration read and set. The cached result is lent to Java (getCachedResult)
// under the session's generation: every native that lets the session drop, replace or hand
// out its cached result ends the loans, so a Java object taken before reaches nothing. The
// parts of its configuration (combinations, free-form configurations, external objects) are
// lent under the configuration's own generation, which a new configuration ends. The natives
// of one kernel call each are rows of the table of jie_rows.h, at the end of the file.

#include "com_quorvent_jie_DastSession.h"

#include <cstdio>
#include <memory>

#include "interface/pljava/jie_multi_query.h"
#include "interface/pljava/jie_rows.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/dare/model/dare_combination.h"
#include "kernel/dare/model/dare_multi_query.h"
#include "kernel/dare/result/dare_result.h"
#include "kernel/dare/session/dare_session.h"
#include "kernel/dast/count/dast_context_sorter.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/tera/index/tera_auto.h"
#include "kernel/tera/index/tera_edit.h"
#include "kernel/tera/multi/tera_multi.h"
#include "kernel/tera/store/tera_index.h"
#include "kernel/tera/text/tera_transform.h"
#include "support/jie/jie_classes.h"
#include "support/jie/jie_enum.h"
#include "support/jie/jie_limits.h"
#include "support/jie/jie_result_lists.h"
#include "support/jie/jie_string.h"
#include "support/tie/tie_types.h"

namespace {

// The class path as JNI spells it: slashes between the packages and a dollar sign before the
// nested class. getFieldMode makes its constants from it, so the enum has to keep this name and
// place on the Java side.
constexpr const char* kModeClass = "com/quorvent/jie/DastSession$Mode";

// An argument the call cannot take, said as such (the source place stays out of the text).
[[noreturn]] void api_error(const char* what) {
  // The message goes in as an argument of "%s" and not as the format itself, so a percent sign in
  // it stays plain text. Callers may rely on the call not returning: no value has to be returned
  // after it, and the pointer or length just tested may be used on the next line.
  throw AceException("Error in PL Java API for  variable !", "%s", what);
}

// Ends the loans of the cached result when the session let it go during a native: the
// objects lent from it, and those taken through them, stop reaching it.
class CacheWatch {
 public:
  // Takes down what the session holds before the body runs. After the body the session can no
  // longer be asked which result it had, so both the serial and the pointer are read here. The
  // session must outlive the watch, which keeps a bare pointer to it.
  explicit CacheWatch(const DastSession* session)
      : session_(session), serial_(session->cached_serial()), lent_(session->cached_result()) {}
  // A copy would run the destructor's work a second time for the same native, so a watch stays in
  // the one scope that made it.
  CacheWatch(const CacheWatch&) = delete;
  CacheWatch& operator=(const CacheWatch&) = delete;
  // The work sits in the destructor so that it is done when the body returns early and also when
  // it throws halfway, after the session has already dropped its result. A line at the end of each
  // native would miss those ways out.
  ~CacheWatch() {
    // The serial is compared and not the pointer. The allocator may give a new result the very
    // address of the one just freed; the two pointers would then be equal and the exchange would
    // go unseen, while Java objects lent before still pointed at the old contents.
    if (session_->cached_serial() == serial_) return;
    // getCachedResult stamps its loans with the session as owner and the generation of that
    // moment. Moving the generation on makes these stamps old, which ends the loans without having
    // to know the Java objects.
    jie_bump_generation(session_);
    // The entries walked from the lent result count their generations by list and not by session,
    // so the bump above does not reach them. The pointer is null when the session had no cached
    // result at the start, and then there is nothing to end.
    if (lent_) jie_result_changed(lent_, kJieAllLists);
  }

 private:
  // Not owned. It also serves as the key of the generation that the loans of the cached result are
  // stamped with.
  const DastSession* session_;
  uint64_t serial_;
  // The cached result as it was when the native began, or null for none. It may be out of the
  // session's hands by the time the destructor looks at it, so it stands for the old result and
  // says nothing about the present one.
  const DastResult* lent_;
};

// Runs `body` on the call's session under a CacheWatch.
template <class R, class Body>
R command(JNIEnv* env, jobject jobj, const char* method, R failure, Body&& body) {
  // The handle is made outside the lambda and outlives it, so texts and arrays that a body puts in
  // the handle's arena stay valid until the native's answer is complete. The method name given
  // here has to be the Java one, since it names the call.
  JieHandle h(env, "DastSession", method);
  return jie_native(h, failure, [&] {
    DastSession* s = h.self<DastSession>(jobj);
    // The order matters. The session must be known before the watch can note its state, and the
    // watch must stand before the body changes anything. The body's answer is made first and the
    // watch goes after it, so a fresh object made by hand_out exists before older loans are ended.
    CacheWatch watch(s);
    return body(h, s);
  });
}

// A new result the Java object owns; "No object returned" for none.
jobject hand_out(JieHandle& h, std::unique_ptr<DastResult> result) {
  // An empty pointer ends here: check deals with the missing object and the native answers null.
  // Beyond this line the result is still owned by the unique_ptr, whatever goes wrong while the
  // Java object is made.
  if (!h.check(result.get())) return nullptr;
  jobject made = h.result(result.get());
  // Ownership passes only once the Java object exists. When none could be made, the unique_ptr
  // keeps the result and frees it on return; releasing earlier would leak it, and not releasing at
  // all would leave two owners.
  if (made) result.release();
  return made;
}

// A String argument that gets a null check.
const char* need(JieHandle& h, jstring text, const char* name) {
  // The exception carries the Java parameter's name, so the caller can tell which argument was
  // null. Arguments that may be left out, such as the relation of count or the logic of suggest,
  // go through h.string directly and do not come by here.
  if (!text) throw AceNullpointerException(name);
  return h.string(text);
}

// The count is read anew at each call because a new configuration or an added field can change it.
// Multi-field queries, the weights of setGlobals and the flags of crossCount are all measured
// against it.
int num_fields(const DastSession* s) {
  return s->get_config().get_num_fields();
}

// Turns the Java enum constant into the kernel's number for a mode. The null test comes first,
// since the lookup needs a constant to read.
int call_mode(JieHandle& h, jobject mode) {
  if (!mode) throw AceNullpointerException("mode");
  return DastSession$Mode_enum2enum.get(h.env, mode);
}

// The multi-field query of the two arrays (see jie_populate_multi_query); false when Java
// failed, its exception pending.
bool multi_query(JieHandle& h, DastSession* s, jobjectArray queries, jobjectArray modes,
                 DareMultiQuery* query) {
  // The arena of the handle takes what the query refers to, so the query may be used for the rest
  // of the native but must not be kept beyond it. Zero from the helper means success and is turned
  // into true here.
  return jie_populate_multi_query(h.env, num_fields(s), queries, modes, query, &h.arena) == 0;
}

// A weight a session field takes.
bool weight_ok(int weight) {
  // Both ends belong to the range: 0 and 255 pass, -1 and 256 do not. setFieldWeight and
  // setGlobals share this test, so a weight refused by one is refused by the other as well.
  return weight >= 0 && weight <= 255;
}

// The owner of the configuration's loans: distinct from the session, whose generation moves
// with its cached result.
const void* config_owner(const DastSession* s) {
  // The address is used as a key under which a generation is counted. lend_part stamps with it and
  // configured bumps it, so both have to get it from here; with two different keys a new
  // configuration would leave the old loans standing.
  return &s->get_config();
}

// A part of the session's configuration as an inner object of the session; "No object
// returned" for none.
template <class T>
jobject lend_part(JieHandle& h, DastSession* s, T* part) {
  // The part belongs to the configuration. Clearing the ownership mark before anything is made
  // tells the handle that Java must not free this object, in contrast to the results that hand_out
  // passes on.
  h.result_owned = 0;
  if (!h.check(part)) return nullptr;
  // The object is made as not owned, with the session's wrap as its parent and the configuration's
  // present generation as its stamp. The stamp has to be read now, at the moment of lending: a
  // later bump is noticed by the difference between the two.
  return h.check(JieTypeWrap<T>::create_obj(h.env, part, 0, h.this_wrap, JieClass<T>::path,
                                            config_owner(s), jie_generation(config_owner(s))));
}

// After the session read a configuration: the parts lent before are refused.
int configured(DastSession* s, int rc) {
  // The configuring call stands in the argument list of this function, so it has finished before
  // the bump. The bump follows whatever rc says, because a run that failed partway may have
  // replaced parts too; rc itself goes back unchanged.
  jie_bump_generation(config_owner(s));
  return rc;
}

// The outputs of a free-form session field; 0 for another field.
int num_outputs(const DastSession* s, int index) {
  const DareFlexConfig* f = s->get_flex_config(index);
  return f ? f->numOutputs : 0;
}

// The number of keys removed (the kernel says only whether there were some).
int clear_sort_keys(DastSession* s) {
  // The count has to be taken before the keys are removed, for afterwards it can't be learned any
  // more. With three keys set the answer is 3; with none it is 0, which is a success as well and
  // not a failure.
  const int n = s->get_num_context_sort_keys();
  (void)s->clear_context_sort_key();
  return n;
}

}  // namespace

// The session's rows run under the watch of its cached result, as `command` does.
template <>
struct JieRowGuard<DastSession> : CacheWatch {
  using CacheWatch::CacheWatch;
};

extern "C" int jie_load_DastSession_module() {
  return 0;
}

// --- Creation -----------------------------------------------------------------------------------

JNIEXPORT void JNICALL Java_com_quorvent_jie_DastSession_createInstance(JNIEnv* env, jobject jobj,
                                                                        jobject base) {
  // This native does not go through command, because the Java object has no session yet whose
  // cached result could be watched.
  JieHandle h(env, "DastSession", "createInstance");
  jie_native(h, [&] {
    if (!jobj) throw AceNullpointerException("jobj");
    DastBase* b = h.required<DastBase>(base, "base");
    // The wrap of the base is handed to init_obj as the parent of the new one. The session works
    // on the base through a bare pointer, so the base's Java side must stay alive as long as the
    // session does.
    auto* base_wrap = JieTypeWrap<DastBase>::of(env, base, JieClass<DastBase>::path);
    std::unique_ptr<DastSession> session(new DastSession(b, false));
    JieTypeWrap<DastSession>::init_obj(env, jobj, session.get(), 1, base_wrap, 1,
                                       JieClass<DastSession>::path);
    // Creation from Java has no return value, so a pending exception is the sign that the object
    // was not set up. The unique_ptr then deletes the session; otherwise the Java object is the
    // owner and the pointer must let go.
    if (!env->ExceptionCheck()) session.release();
  });
}

JNIEXPORT jobject JNICALL Java_com_quorvent_jie_DastSession_clone(JNIEnv* env, jobject jobj) {
  return command(env, jobj, "clone", jobject(nullptr), [&](JieHandle& h, DastSession* s) {
    // The default reporter hears of problems while copying. The copy arrives in a unique_ptr, so
    // each early return below frees it without further care.
    std::unique_ptr<DastSession> copy = s->clone(true, AceReporter::use_default());
    if (!h.check(copy.get())) return jobject(nullptr);
    // Made by the handle as an owned object, as in hand_out. The steps are written out here
    // because the wrap of the new object is still needed afterwards to give it a parent.
    jobject made = h.result(copy.get());
    if (!made) return made;
    copy.release();
    // The copy works on the same base: it keeps the base's object alive as this session does.
    auto* wrap = JieTypeWrap<DastSession>::of(env, made, JieClass<DastSession>::path);
    // The parent of this session's wrap is the wrap of its base, set by createInstance. Without
    // this step the base could be freed while the copy still works on it, once the original
    // session and the base's own Java object are gone.
    if (wrap && h.this_wrap->parent) wrap->set_parent(h.this_wrap->parent);
    return made;
  });
}

// --- Multi-field commands -----------------------------------------------------------------------

JNIEXPORT jobject JNICALL Java_com_quorvent_jie_DastSession_search(JNIEnv* env, jobject jobj,
                                                                   jobjectArray queries,
                                                                   jobjectArray modes,
                                                                   jboolean delayTransform) {
  return command(env, jobj, "search", jobject(nullptr), [&](JieHandle& h, DastSession* s) {
    // The query is sized by the session's fields and lives on the stack of this body. The kernel
    // gets its address, which is good for the length of the call below.
    DareMultiQuery query(num_fields(s));
    // A false answer means that a Java exception is already pending, so a plain null is enough:
    // the exception reaches the caller and the null is never seen there.
    if (!multi_query(h, s, queries, modes, &query)) return jobject(nullptr);
    return hand_out(h, s->search(&query, delayTransform ? 1 : 0, AceReporter::use_default()));
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastSession_multiSelect(JNIEnv* env, jobject jobj,
                                                                     jobjectArray queries,
                                                                     jobjectArray modes) {
  return command(env, jobj, "multiSelect", jint(-1), [&](JieHandle& h, DastSession* s) {
    DareMultiQuery query(num_fields(s));
    // Here a query that can't be filled ends in an exception of its own and not in a plain return
    // as in search. The kernel is not reached, so the selection of the session stays as it was.
    if (!multi_query(h, s, queries, modes, &query))
      api_error("the queries and modes do not fit the session's fields");
    return h.check(s->multi_select(&query, AceReporter::use_default()));
  });
}

// --- Per-field commands -------------------------------------------------------------------------

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastSession_update(JNIEnv* env, jobject jobj,
                                                                jstring field, jstring query,
                                                                jobject mode, jboolean force) {
  return command(env, jobj, "update", jint(-1), [&](JieHandle& h, DastSession* s) {
    // The arguments are read into locals one after another. C++ leaves the order open in which the
    // arguments of a call are evaluated, so with checks inside the kernel call two nulls could be
    // reported either way. As written, a null field is named before a null query, and that before
    // a null mode.
    const char* f = need(h, field, "field");
    const char* q = need(h, query, "query");
    const int m = call_mode(h, mode);
    return h.check(s->update(f, q, m, force, AceReporter::use_default()));
  });
}

JNIEXPORT jobject JNICALL Java_com_quorvent_jie_DastSession_updateResult(JNIEnv* env, jobject jobj,
                                                                         jstring field,
                                                                         jstring query,
                                                                         jobject mode) {
  // Takes its arguments in the same order as update, but the kernel answers with a result object,
  // which becomes the property of Java. A missing result is therefore an error here, while update
  // reports by number.
  return command(env, jobj, "updateResult", jobject(nullptr), [&](JieHandle& h, DastSession* s) {
    const char* f = need(h, field, "field");
    const char* q = need(h, query, "query");
    const int m = call_mode(h, mode);
    return hand_out(h, s->update_result(f, q, m, AceReporter::use_default()));
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastSession_deselect(JNIEnv* env, jobject jobj,
                                                                  jobjectArray fields) {
  return command(env, jobj, "deselect", jint(-1), [&](JieHandle& h, DastSession* s) {
    // The array itself must be there, but it may be empty: n is then 0 and the kernel is called
    // with no names. What an empty list means is left to the kernel.
    if (!fields) throw AceNullpointerException("fields");
    int n = 0;
    char** names = jie_get_strings(env, fields, &n, &h.arena);
    // A null pointer alone is no failure, since an empty array may give one too. Only together
    // with a positive count does it show that the names were not read.
    if (!names && n > 0) api_error("the field names could not be read");
    // Each name is looked at before the kernel gets the list, so that a null in the last place
    // stops the call before a field named earlier is deselected.
    for (int i = 0; i < n; ++i)
      if (!names[i]) api_error("a field name is null");
    return h.check(s->deselect(n, names));
  });
}

JNIEXPORT jobject JNICALL Java_com_quorvent_jie_DastSession_count(
    JNIEnv* env, jobject jobj, jstring field, jstring query, jobject mode, jboolean freqSort,
    jboolean reverse, jboolean group, jstring relation, jstring relField, jboolean disableBlank,
    jboolean dedupAliases, jboolean groupEquidistant, jboolean collapseNumeric, jint enforceGroups,
    jboolean removeEmpty, jint minValue, jint numCands, jint maxDist) {
  return command(env, jobj, "count", jobject(nullptr), [&](JieHandle& h, DastSession* s) {
    const char* f = need(h, field, "field");
    // The many options travel in one request so that each is set by name. Most are Java booleans
    // or ints of similar type, and in a long argument list two of them could change places without
    // the compiler noticing.
    DastSession::CountRequest request;
    request.query = need(h, query, "query");
    request.mode = call_mode(h, mode);
    request.freq_sort = freqSort;
    request.reverse = reverse;
    request.group = group;
    // The relation and its field may be missing: they are read without the null check that field
    // and query get. A caller that wants a plain count can leave both out.
    request.relation = h.string(relation);
    request.rel_field = h.string(relField);
    request.disable_blank = disableBlank;
    request.dedup_aliases = dedupAliases;
    request.group_equidistant = groupEquidistant;
    request.collapse = collapseNumeric;
    request.enforce_groups = enforceGroups;
    request.remove_empty = removeEmpty;
    request.min_value = minValue;
    // The Java name and the kernel's differ here: the number of candidates is the request's
    // max_alt. The lines before and after it pair names that match, so this one is easily taken
    // for a slip.
    request.max_alt = numCands;
    request.max_dist = maxDist;
    return hand_out(h, s->count(f, request, AceReporter::use_default()));
  });
}

JNIEXPORT jobject JNICALL Java_com_quorvent_jie_DastSession_getRow(JNIEnv* env, jobject jobj,
                                                                   jstring recordList,
                                                                   jboolean reverse,
                                                                   jstring sortField, jint from,
                                                                   jint to, jobject sortAbstr) {
  return command(env, jobj, "getRow", jobject(nullptr), [&](JieHandle& h, DastSession* s) {
    // The record list and the sort field are optional as far as this native goes: neither is
    // tested for null, and the kernel decides what a missing one means.
    const char* list = h.string(recordList);
    const char* keys = h.string(sortField);
    // A null constant is allowed and stays a null name, which get_sort_mode then turns into a
    // mode. The enum is read only when it is there.
    const char* abstr = sortAbstr ? jie_get_enum_string(env, sortAbstr, &h.arena) : nullptr;
    // The kernel's order is not Java's: reverse stands second in the Java call but comes after
    // from and to here. All of them convert to int silently, so a swap would compile.
    return hand_out(h, s->get_row(list, keys, from, to, reverse, get_sort_mode(abstr),
                                  AceReporter::use_default()));
  });
}

JNIEXPORT jobject JNICALL Java_com_quorvent_jie_DastSession_undo(JNIEnv* env, jobject jobj,
                                                                 jboolean suggest) {
  return command(env, jobj, "undo", jobject(nullptr), [&](JieHandle& h, DastSession* s) {
    // What undo hands back is an object of its own for Java. If the step also changes the
    // session's cached result, the watch set by command ends the older loans, so Java should ask
    // for the cached result again afterwards. redo works in the same way.
    return hand_out(h, s->undo(suggest, AceReporter::use_default()));
  });
}

JNIEXPORT jobject JNICALL Java_com_quorvent_jie_DastSession_redo(JNIEnv* env, jobject jobj,
                                                                 jboolean suggest) {
  return command(env, jobj, "redo", jobject(nullptr), [&](JieHandle& h, DastSession* s) {
    return hand_out(h, s->redo(suggest, AceReporter::use_default()));
  });
}

JNIEXPORT jobject JNICALL Java_com_quorvent_jie_DastSession_suggest(JNIEnv* env, jobject jobj,
                                                                    jboolean delayTransform,
                                                                    jstring logic, jint from,
                                                                    jint to) {
  return command(env, jobj, "suggest", jobject(nullptr), [&](JieHandle& h, DastSession* s) {
    // The logic may be null and is passed on as such, while the setLogic row insists on a text.
    // The range from and to goes to the kernel untested.
    return hand_out(h, s->suggest(delayTransform ? 1 : 0, h.string(logic), from, to,
                                  AceReporter::use_default()));
  });
}

// The counterpart of getCachedResult: Java becomes the owner of what it gets here and may keep it
// after the session has moved on. If the session gives its cached result away for this, the watch
// of command ends the loans made of it before.
JNIEXPORT jobject JNICALL Java_com_quorvent_jie_DastSession_result(JNIEnv* env, jobject jobj) {
  return command(env, jobj, "result", jobject(nullptr),
                 [&](JieHandle& h, DastSession* s) { return hand_out(h, s->result()); });
}

JNIEXPORT jobject JNICALL Java_com_quorvent_jie_DastSession_generateSample(JNIEnv* env,
                                                                           jobject jobj,
                                                                           jstring field) {
  return command(env, jobj, "generateSample", jobject(nullptr), [&](JieHandle& h, DastSession* s) {
    return hand_out(h, s->generate_sample(need(h, field, "field")));
  });
}

// --- The cached result --------------------------------------------------------------------------

// The session takes the result over. Its own cached result stays as it is; a result with
// parts still held (objects that hold it) is refused (-1), so none of them outlives what the
// session frees later; the entries walked from it (suggestions, status entries, candidates),
// which hold nothing, go stale.
JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastSession_cache(JNIEnv* env, jobject jobj,
                                                               jobject result) {
  return command(env, jobj, "cache", jint(-1), [&](JieHandle& h, DastSession* s) {
    // The wrap is needed and not just the kernel object, because the decision below rests on who
    // owns the result and who still holds it.
    auto* wrap = JieTypeWrap<DastResult>::of(env, result, JieClass<DastResult>::path);
    if (!wrap) throw AceNullpointerException("result");
    // Tested before the object pointer is used at all. A wrap lent from an earlier cached result
    // may point to memory that is already freed, and comparing or passing on such a pointer would
    // be meaningless.
    jie_check_generation(wrap);
    DastResult* taken = wrap->object;
    // A result that is the cached one already is a success with nothing to do. The test must come
    // before the one for ownership: an object from getCachedResult is not owned by Java and would
    // otherwise be refused with -1.
    if (taken && taken == s->cached_result()) return 0;
    // Ownership can be taken over only from a wrap that has it and that nobody else holds. A count
    // of 1 is the Java object itself; a count of 2 means that some part still leans on the result,
    // and the call is refused with nothing changed.
    if (taken && (!wrap->owned || wrap->count() > 1)) return h.check(-1);
    // Done while the result still belongs to this call. The walked entries hold no count, so the
    // test above does not see them, and they have to be made stale before the session gets the
    // power to free what they point to.
    if (taken) jie_result_changed(taken, kJieAllLists);
    // The Java object gives up the result before the session receives it. In the other order there
    // would be two owners for a while, and each of them could free it. The Java object stays
    // behind empty.
    wrap->unwrap();
    return h.check(s->cache(taken));
  });
}

JNIEXPORT jobject JNICALL Java_com_quorvent_jie_DastSession_getCachedResult(JNIEnv* env,
                                                                            jobject jobj) {
  // Lending changes nothing in the session, so this native runs without the watch of command.
  JieHandle h(env, "DastSession", "getCachedResult");
  return jie_native(h, jobject(nullptr), [&] {
    DastSession* s = h.self<DastSession>(jobj);
    DastResult* cached = h.check(s->cached_result());
    if (!cached) return jobject(nullptr);
    // The session stays the owner (0) and its wrap becomes the parent, so the session is kept
    // alive while Java holds the loan. The session is also the owner of the generation, and the
    // value read here is what CacheWatch makes old when the cached result goes.
    return JieTypeWrap<DastResult>::create_obj(env, cached, 0, h.this_wrap,
                                               JieClass<DastResult>::path, s, jie_generation(s));
  });
}

JNIEXPORT jobject JNICALL Java_com_quorvent_jie_DastSession_view(JNIEnv* env, jobject jobj,
                                                                 jint from, jint to) {
  return command(env, jobj, "view", jobject(nullptr),
                 [&](JieHandle& h, DastSession* s) { return hand_out(h, s->view(from, to)); });
}

// --- Combinations and timer ---------------------------------------------------------------------

// --- Configuration ------------------------------------------------------------------------------

// Reads the template file whole; a file that cannot be read configures nothing.
JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastSession_configure(JNIEnv* env, jobject jobj,
                                                                   jstring ses_file) {
  return command(env, jobj, "configure", jint(-1), [&](JieHandle& h, DastSession* s) -> jint {
    const char* path = need(h, ses_file, "ses_file");
    // The deleter closes the file on each of the returns below and is not called when fopen gave
    // null. The binary mode matters for the size test: on a platform that translates line ends, a
    // text read would yield fewer bytes than ftell counted.
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path, "rb"), &std::fclose);
    if (!file || std::fseek(file.get(), 0, SEEK_END) != 0) return h.check(-1);
    // The position at the end is the size in bytes. ftell answers -1 when it can't tell, which the
    // next line sorts out before the value is used as a length.
    const long size = std::ftell(file.get());
    if (size < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0) return h.check(-1);
    // One byte more than the file for the closing zero: a file of 120 bytes takes 121. An empty
    // file takes one byte, passes the read test with 0 equal to 0, and goes to the parser as an
    // empty text.
    char* text = static_cast<char*>(h.arena.alloc(static_cast<int64_t>(size) + 1));
    // A short read is refused, for instance when the file shrank after it was measured. Otherwise
    // the parser would get the first part of a template followed by bytes that were never written.
    if (std::fread(text, 1, static_cast<size_t>(size), file.get()) != static_cast<size_t>(size))
      return h.check(-1);
    text[size] = '\0';
    // A text that fails is tried on a probe first: the session keeps its configuration.
    DastSession probe(s->get_base(), false);
    // The probe is a throwaway session on the same base, so field names are judged against the
    // same data. When it fails, the real session has not been touched, and the parts lent from its
    // configuration stay usable.
    if (probe.config_session(text, nullptr) < 0) return h.check(-1);
    // The text is parsed a second time, now into the session itself. Only this run passes through
    // configured, so the loans of the old configuration end exactly when it is replaced.
    return h.check(configured(s, s->config_session(text, nullptr)));
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastSession_configSession(JNIEnv* env, jobject jobj,
                                                                       jstring config,
                                                                       jobject reporter) {
  return command(env, jobj, "configSession", jint(-1), [&](JieHandle& h, DastSession* s) {
    const char* text = need(h, config, "config");
    // The reporter is not tested for null here, unlike the configuration text, so a caller without
    // one can pass null.
    AceReporter* rep = h.object_of<AceReporter>(reporter);
    DastSession probe(s->get_base(), false);
    // The probe runs without a reporter on purpose. A good text is reported on by the run into the
    // real session, a bad one by the extra session below; in both cases the text is parsed twice
    // with the caller's reporter hearing one of the runs.
    if (probe.config_session(text, nullptr) < 0) {
      // Parsed once more for the reporter: it hears why, the session stays as it was.
      DastSession told(s->get_base(), false);
      (void)told.config_session(text, rep);
      return h.check(-1);
    }
    return h.check(configured(s, s->config_session(text, rep)));
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastSession_addSessionField(JNIEnv* env, jobject jobj,
                                                                         jstring fieldName,
                                                                         jstring indexField) {
  return command(env, jobj, "addSessionField", jint(-1), [&](JieHandle& h, DastSession* s) {
    // Both names are tested before the kernel is called, so a null index does not leave a
    // half-made field behind.
    const char* name = need(h, fieldName, "fieldName");
    const char* index = need(h, indexField, "indexField");
    // The kernel answers the new field's position; the face answers 0 for success.
    return h.check(s->add_session_field(name, index) < 0 ? -1 : 0);
  });
}

// --- Fields -------------------------------------------------------------------------------------

JNIEXPORT jobjectArray JNICALL Java_com_quorvent_jie_DastSession_getFieldNames(JNIEnv* env,
                                                                               jobject jobj) {
  JieHandle h(env, "DastSession", "getFieldNames");
  return jie_native(h, jobjectArray(nullptr), [&] {
    const DareSessionConfig& config = h.self<DastSession>(jobj)->get_config();
    const int n = config.get_num_fields();
    // A session without fields is handled as a missing array and does not yield a String array of
    // length 0.
    if (n == 0) return h.check_array(jobjectArray(nullptr));
    // Holds bare pointers to names that remain the configuration's own. Only this small table is
    // freed at the end; the Java strings are made from the names before that.
    std::unique_ptr<const char*[]> names(new const char*[static_cast<size_t>(n)]);
    for (int i = 0; i < n; ++i) names[static_cast<size_t>(i)] = config.get_field_name(i);
    return jie_new_strings(env, n, names.get());
  });
}

JNIEXPORT jobject JNICALL Java_com_quorvent_jie_DastSession_getFieldMode(JNIEnv* env, jobject jobj,
                                                                         jint fieldIndex) {
  JieHandle h(env, "DastSession", "getFieldMode");
  return jie_native(h, jobject(nullptr), [&] {
    // A field without a mode is an ordinary case here: with the switch off, the null below comes
    // back to Java as null and raises nothing.
    h.throw_on_negative = 0;
    const char* name = h.self<DastSession>(jobj)->get_config().get_field_mode(fieldIndex);
    return name ? jie_enum_from_string(env, kModeClass, name) : jobject(nullptr);
  });
}

// Weights from 0 to 255 only; anything else changes nothing.
JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastSession_setFieldWeight(JNIEnv* env, jobject jobj,
                                                                        jstring field,
                                                                        jint weight) {
  return command(env, jobj, "setFieldWeight", jint(-1), [&](JieHandle& h, DastSession* s) {
    const int index = s->get_config().get_field_index(need(h, field, "field"));
    // An unknown name and a weight out of range are both settled before the setter is called,
    // which is why the setter's own answer can be dropped below.
    if (index < 0 || !weight_ok(weight)) return h.check(-1);
    (void)s->set_field_weight(index, weight);
    // Success answers the weight that was set and not 0: a weight of 200 gives 200. A weight of 0
    // gives 0, so callers should test for a negative number and not for zero.
    return h.check(weight);
  });
}

// Every weight takes setFieldWeight's check: one outside 0 to 255 changes nothing at all.
JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastSession_setGlobals(JNIEnv* env, jobject jobj,
                                                                    jint minConf, jint maxDist,
                                                                    jint numSuggs, jint resultType,
                                                                    jintArray weights) {
  return command(env, jobj, "setGlobals", jint(-1), [&](JieHandle& h, DastSession* s) {
    if (!weights) throw AceNullpointerException("weights");
    int n = 0;
    const int* w = jie_get_int_arr(env, weights, &n, &h.arena);
    // The array may be empty, and then a null pointer is no failure. Its length is asked of Java
    // again because the count alone does not tell an empty array from one that could not be read.
    if (!w && env->GetArrayLength(weights) > 0) api_error("the weights could not be read");
    // One weight per session field is required: with three fields, an array of two or of four is
    // refused, since the position in the array is all that ties a weight to its field.
    if (n != num_fields(s)) return h.check(-1);
    // The whole array is tested before the first setter runs. With the weights 10, 300 and 5 the
    // loop stops at 300 and returns; neither the weight 10 nor the minimum confidence has been set
    // by then.
    for (int i = 0; i < n; ++i)
      if (!weight_ok(w[i])) return h.check(-1);
    // A negative number means that this setting stays as it is, while 0 is a value and is set. The
    // same holds for the three lines that follow, so a caller can change the weights alone by
    // passing -1 for the rest.
    if (minConf >= 0) s->set_min_conf(minConf);
    if (maxDist >= 0) s->set_max_dist(maxDist);
    if (numSuggs >= 0) s->set_num_suggs(numSuggs);
    if (resultType >= 0) s->set_result_type(resultType);
    for (int i = 0; i < n; ++i) (void)s->set_field_weight(i, w[i]);
    return 0;
  });
}

// --- Logic and combinations ---------------------------------------------------------------------

JNIEXPORT jstring JNICALL Java_com_quorvent_jie_DastSession_getCombinationName(JNIEnv* env,
                                                                               jobject jobj,
                                                                               jint index) {
  JieHandle h(env, "DastSession", "getCombinationName");
  return jie_native(h, jstring(nullptr), [&] {
    const DastCombination* c = h.self<DastSession>(jobj)->get_config().get_combination(index);
    // Tested before the name is read through the pointer. An index without a combination is a
    // misuse and gets its own message; a combination that has no name is left to check_string
    // below.
    if (!c) api_error("no combination has that index");
    return jie_new_string(env, h.check_string(c->name));
  });
}

// --- Names of modes and displays ----------------------------------------------------------------

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastSession_getCallMode(JNIEnv* env, jclass,
                                                                     jstring mode) {
  JieHandle h(env, "DastSession", "getCallMode");
  return jie_native(h, jint(-1), [&] {
    // With the switch off, a negative answer for a name that is no mode reaches Java as a number,
    // so callers can use this native to ask whether a name is known. getAliasDisplay leaves the
    // switch as it is.
    h.throw_on_negative = 0;
    return DastOptions::get_call_mode(need(h, mode, "mode"));
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastSession_getAliasDisplay(JNIEnv* env, jclass,
                                                                         jstring mode) {
  JieHandle h(env, "DastSession", "getAliasDisplay");
  return jie_native(h, jint(-1),
                    [&] { return DastOptions::get_alias_display(need(h, mode, "mode")); });
}

// --- More commands ------------------------------------------------------------------------------

JNIEXPORT jobject JNICALL Java_com_quorvent_jie_DastSession_assess(JNIEnv* env, jobject jobj,
                                                                   jobjectArray queries,
                                                                   jobjectArray modes) {
  return command(env, jobj, "assess", jobject(nullptr), [&](JieHandle& h, DastSession* s) {
    DareMultiQuery query(num_fields(s));
    if (!multi_query(h, s, queries, modes, &query)) return jobject(nullptr);
    return hand_out(h, s->assess(&query, AceReporter::use_default()));
  });
}

// The flag arrays hold one entry per session field; another length is refused.
JNIEXPORT jobject JNICALL Java_com_quorvent_jie_DastSession_crossCount(
    JNIEnv* env, jobject jobj, jobjectArray queries, jobjectArray modes, jbooleanArray freqSort,
    jbooleanArray reverse, jint maxAlt, jboolean noBlank) {
  return command(env, jobj, "crossCount", jobject(nullptr), [&](JieHandle& h, DastSession* s) {
    const int n = num_fields(s);
    DareMultiQuery query(n);
    if (!multi_query(h, s, queries, modes, &query)) return jobject(nullptr);
    // One zeroed block serves both flag lists. With four fields it has 9 places: 0 to 3 for
    // freqSort, 4 to 7 for reverse, and one spare that keeps the block from being empty when there
    // are no fields.
    std::unique_ptr<bool[]> flags(new bool[2 * static_cast<size_t>(n) + 1]());
    bool* sides[2] = {nullptr, nullptr};
    jbooleanArray arrays[2] = {freqSort, reverse};
    for (int k = 0; k < 2; ++k) {
      // A Java array that is null leaves its side null, and the kernel sees that no flags were
      // given. This differs from an array of all false, which arrives as a list.
      if (!arrays[k]) continue;
      int count = 0;
      const int* values = jie_get_bool_arr(env, arrays[k], &count, &h.arena);
      // The length is compared before any value is copied. The loop below runs over the session's
      // fields and not over the array, so a shorter array would be read past its end. The message
      // names the array at fault, the second one being reverse.
      jie_length(count, n, k ? "reverse" : "freqSort");
      if (!values && n > 0) api_error("the flags could not be read");
      sides[k] = flags.get() + k * n;
      // The helper yields ints, while the kernel wants bools. They can't share memory because the
      // elements differ in size, so each is converted by itself.
      for (int i = 0; i < n; ++i) sides[k][i] = values[i] != 0;
    }
    // The query and the flags belong to this body and are lent to the kernel for the call; both
    // are freed once the result has been handed out.
    return hand_out(
        h, s->cross_count(&query, sides[0], sides[1], maxAlt, noBlank, AceReporter::use_default()));
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastSession_copyResult(JNIEnv* env, jobject jobj,
                                                                    jstring fieldFrom,
                                                                    jstring fieldTo) {
  return command(env, jobj, "copyResult", jint(-1), [&](JieHandle& h, DastSession* s) {
    // Both names are read before the call, so that with two nulls the source field is the one
    // reported.
    const char* from = need(h, fieldFrom, "fieldFrom");
    const char* to = need(h, fieldTo, "fieldTo");
    return h.check(s->copy_result(from, to));
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastSession_getTotalCount(JNIEnv* env, jobject jobj,
                                                                       jstring sessionFieldName,
                                                                       jstring entryString) {
  JieHandle h(env, "DastSession", "getTotalCount");
  return jie_native(h, jint(-1), [&] {
    DastSession* s = h.self<DastSession>(jobj);
    const char* field = need(h, sessionFieldName, "sessionFieldName");
    const char* entry = need(h, entryString, "entryString");
    // The row getTotalCountByIdx does the same for a field given by position. Both cast the
    // kernel's count to Java's int.
    return h.check(static_cast<jint>(s->get_total_count(field, entry)));
  });
}

JNIEXPORT jobject JNICALL Java_com_quorvent_jie_DastSession_createDefaultCombination(
    JNIEnv* env, jobject jobj, jobject reporter) {
  return command(
      env, jobj, "createDefaultCombination", jobject(nullptr), [&](JieHandle& h, DastSession* s) {
        // The combination stays the property of the configuration and is lent. Java may use it
        // until the next configure or configSession, which ends it together with the other lent
        // parts.
        return lend_part(h, s, s->create_default_combination(h.object_of<AceReporter>(reporter)));
      });
}

// --- Per-field settings -------------------------------------------------------------------------

namespace {

// A setting of one session field: an unknown name gives -1 before the session is touched.
template <class Body>
jint field_setting(JNIEnv* env, jobject jobj, const char* method, jstring field, const char* name,
                   Body&& body) {
  return command(env, jobj, method, jint(-1), [&](JieHandle& h, DastSession* s) {
    // The name for the message is passed in because the Java parameters differ: some setters call
    // it field, others fieldName, and the exception should show the one the caller wrote.
    const char* f = need(h, field, name);
    // The field is looked up before the body runs, so the body's own null checks come later.
    // setFieldShape with an unknown field and a null shape therefore takes the way of the unknown
    // field and does not complain about the shape.
    if (s->get_config().get_field_index(f) < 0) return h.check(-1);
    return h.check(body(h, s, f));
  });
}

}  // namespace

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastSession_setFieldDefValue(JNIEnv* env, jobject jobj,
                                                                          jstring field,
                                                                          jint value) {
  // The confidence is a 16-bit value: the kernel keeps the low 16 bits.
  return field_setting(env, jobj, "setFieldDefValue", field, "field",
                       [&](JieHandle&, DastSession* s, const char* f) {
                         // Values from -32768 to 32767 arrive unchanged. Beyond that the cut
                         // shows: 65537 arrives as 1, and 40000 as -25536. The cast is written out
                         // to make the narrowing visible at the place where it happens.
                         return s->set_field_def_value(f, static_cast<int16_t>(value));
                       });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastSession_setFieldPenalty(JNIEnv* env, jobject jobj,
                                                                         jstring field,
                                                                         jint penalty) {
  return field_setting(
      env, jobj, "setFieldPenalty", field, "field",
      [&](JieHandle&, DastSession* s, const char* f) { return s->set_field_penalty(f, penalty); });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastSession_setFieldRescale(JNIEnv* env, jobject jobj,
                                                                         jstring field,
                                                                         jint rescale) {
  return field_setting(env, jobj, "setFieldRescale", field, "field",
                       [&](JieHandle&, DastSession* s, const char* f) {
                         // The rescale is set on the configuration directly, while penalty and
                         // shape go through the session. The lookup in field_setting has already
                         // made sure that the name is known there.
                         return s->get_config().set_field_rescale(f, rescale);
                       });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastSession_setFieldShape(JNIEnv* env, jobject jobj,
                                                                       jstring field,
                                                                       jstring shape) {
  return field_setting(env, jobj, "setFieldShape", field, "field",
                       [&](JieHandle& h, DastSession* s, const char* f) {
                         // The shape is tested here and not before field_setting, so that the
                         // field, the first argument in the Java call, is also the first to be
                         // reported.
                         return s->set_field_shape(f, need(h, shape, "shape"));
                       });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastSession_setQueryTransform(JNIEnv* env,
                                                                           jobject jobj,
                                                                           jstring fieldName,
                                                                           jstring transform) {
  return field_setting(env, jobj, "setQueryTransform", fieldName, "fieldName",
                       [&](JieHandle& h, DastSession* s, const char* f) {
                         return s->set_query_transform_named(f, need(h, transform, "transform"));
                       });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastSession_setResultTransform(JNIEnv* env,
                                                                            jobject jobj,
                                                                            jstring fieldName,
                                                                            jstring transform) {
  return field_setting(env, jobj, "setResultTransform", fieldName, "fieldName",
                       [&](JieHandle& h, DastSession* s, const char* f) {
                         return s->set_result_transform_named(f, need(h, transform, "transform"));
                       });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastSession_setFieldDisplay(JNIEnv* env, jobject jobj,
                                                                         jstring fieldName,
                                                                         jobject display) {
  return field_setting(env, jobj, "setFieldDisplay", fieldName, "fieldName",
                       [&](JieHandle& h, DastSession* s, const char* f) {
                         // Tested before the constant is read: the conversion to the kernel's
                         // number needs a real enum object.
                         if (!display) throw AceNullpointerException("display");
                         return s->set_alias_display(
                             f, DastSession$AliasDisplay_enum2enum.get(env, display));
                       });
}

JNIEXPORT jobject JNICALL Java_com_quorvent_jie_DastSession_getFieldDisplay(JNIEnv* env,
                                                                            jobject jobj,
                                                                            jstring fieldName) {
  JieHandle h(env, "DastSession", "getFieldDisplay");
  return jie_native(h, jobject(nullptr), [&] {
    DastSession* s = h.self<DastSession>(jobj);
    const char* f = need(h, fieldName, "fieldName");
    // Switched off after the null check of the name. A null name is still an exception, while a
    // field without a display name quietly gives null.
    h.throw_on_negative = 0;
    const char* name = s->get_field_display(f);
    return name ? jie_enum_from_string(env, "com/quorvent/jie/DastSession$AliasDisplay", name)
                : jobject(nullptr);
  });
}

// --- Assessment rules ---------------------------------------------------------------------------

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastSession_loadAssessLogic(JNIEnv* env, jobject jobj,
                                                                         jstring rule_file,
                                                                         jobject reporter) {
  return command(env, jobj, "loadAssessLogic", jint(-1), [&](JieHandle& h, DastSession* s) {
    const char* file = need(h, rule_file, "rule_file");
    // The path is passed on as it is and no file is opened here, in contrast to configure, which
    // reads its template itself. The reporter may be null as far as this native is concerned.
    return h.check(s->get_config().load_assess_logic(file, h.object_of<AceReporter>(reporter)));
  });
}

JNIEXPORT jobject JNICALL Java_com_quorvent_jie_DastSession_getCombination(JNIEnv* env,
                                                                           jobject jobj,
                                                                           jstring comb) {
  JieHandle h(env, "DastSession", "getCombination");
  return jie_native(h, jobject(nullptr), [&] {
    DastSession* s = h.self<DastSession>(jobj);
    // The lookup goes by name, where getCombinationName goes by index. An unknown name gives a
    // null part, which lend_part reports as a missing object.
    return lend_part(h, s, s->get_config().get_combination(need(h, comb, "comb")));
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastSession_fillTeaser(JNIEnv* env, jobject jobj,
                                                                    jobject teaser, jstring field,
                                                                    jboolean withAlias,
                                                                    jint minValue) {
  return command(env, jobj, "fillTeaser", jint(-1), [&](JieHandle& h, DastSession* s) {
    // The object to fill belongs to the caller and stays so; the kernel writes into it, and Java
    // gets only a number back. It is resolved before the field name is looked at.
    TeraTeaser* t = h.required<TeraTeaser>(teaser, "teaser");
    return h.check(s->fill_teaser(t, need(h, field, "field"), withAlias, minValue));
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastSession_evaluateFlexformAlternatives(
    JNIEnv* env, jobject jobj, jstring cfield, jstring ifield, jstring mode) {
  return command(
      env, jobj, "evaluateFlexformAlternatives", jint(-1), [&](JieHandle& h, DastSession* s) {
        // The three names are read in the order of the Java parameters, which fixes which of
        // several nulls is reported.
        const char* control = need(h, cfield, "cfield");
        const char* input = need(h, ifield, "ifield");
        const char* m = need(h, mode, "mode");
        return h.check(
            s->evaluate_flexform_alternatives(control, input, m, AceReporter::use_default()));
      });
}

// --- Free-form fields ---------------------------------------------------------------------------

namespace {

// The names of a String[] in the call's arena: -1 for a null element, which names no field.
int names_of(JieHandle& h, jobjectArray array, char*** names) {
  int n = 0;
  *names = jie_get_strings(h.env, array, &n, &h.arena);
  // Two kinds of failure are kept apart. An array that could not be read throws here, while a null
  // element gives -1 below and leaves the answer to the caller. An empty array gives 0 and is
  // neither.
  if (!*names && n > 0) api_error("the names could not be read");
  for (int i = 0; i < n; ++i)
    if (!(*names)[i]) return -1;
  return n;
}

// The free-form configuration of the session field at `index`; null for another field.
DareFlexConfig* flex_of(DastSession* s, int index) {
  // The session's getter gives a const view, but setFlexFormOutputWeight writes through this
  // pointer, and lend_part hands out an object that Java can change. A write through it changes
  // the session's own configuration and not a copy.
  return const_cast<DareFlexConfig*>(s->get_flex_config(index));
}

const DareFlexConfig::OutputConfig* output_of(DastSession* s, int index, int output) {
  const DareFlexConfig* f = flex_of(s, index);
  // The index is held against both ends: with three outputs, 0 to 2 give an entry, while -1 and 3
  // give null. The pointer leads into the configuration's own array and is good only until the
  // session is configured anew.
  return f && output >= 0 && output < f->numOutputs ? &f->outputFields[output] : nullptr;
}

}  // namespace

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastSession_setFreeSearchFields(JNIEnv* env,
                                                                             jobject jobj,
                                                                             jstring field,
                                                                             jobjectArray fields) {
  return command(env, jobj, "setFreeSearchFields", jint(-1), [&](JieHandle& h, DastSession* s) {
    const char* f = need(h, field, "field");
    // A null array is a misuse and throws, while a null among the names is refused with -1 two
    // steps later. setAbstraction, by contrast, takes a null array as an empty list.
    if (!fields) throw AceNullpointerException("fields");
    char** names = nullptr;
    const int n = names_of(h, fields, &names);
    if (n < 0) return h.check(-1);
    return h.check(s->set_flexform_fields(f, n, names));
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastSession_setFreeSearchRescale(
    JNIEnv* env, jobject jobj, jstring field, jstring freeSearchField, jint rescale) {
  return command(env, jobj, "setFreeSearchRescale", jint(-1), [&](JieHandle& h, DastSession* s) {
    const char* f = need(h, field, "field");
    const char* index = need(h, freeSearchField, "freeSearchField");
    // These natives do not use field_setting: two names are involved, the session field and the
    // index field searched through it. Whether the pair exists is decided by the configuration,
    // whose answer goes through check.
    return h.check(s->get_config().set_fs_rescale(f, index, rescale));
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastSession_setFreeSearchShape(
    JNIEnv* env, jobject jobj, jstring field, jstring freeSearchField, jstring shape) {
  return command(env, jobj, "setFreeSearchShape", jint(-1), [&](JieHandle& h, DastSession* s) {
    const char* f = need(h, field, "field");
    const char* index = need(h, freeSearchField, "freeSearchField");
    // The shape may be tested inside the call because it is the last check left: the two names
    // have passed theirs in the lines above, so the order of reports is still fixed.
    return h.check(s->get_config().set_fs_shape(f, index, need(h, shape, "shape")));
  });
}

JNIEXPORT jstring JNICALL Java_com_quorvent_jie_DastSession_getFreeSearchShape(
    JNIEnv* env, jobject jobj, jstring field, jstring freeSearchField) {
  JieHandle h(env, "DastSession", "getFreeSearchShape");
  return jie_native(h, jstring(nullptr), [&] {
    DastSession* s = h.self<DastSession>(jobj);
    const char* f = need(h, field, "field");
    const char* index = need(h, freeSearchField, "freeSearchField");
    // The check comes before the string is made, so a missing shape is dealt with as such and is
    // not passed to the conversion.
    return jie_new_string(env, h.check_string(s->get_config().get_free_search_shape(f, index)));
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastSession_getFreeSearchRescale(
    JNIEnv* env, jobject jobj, jstring field, jstring freeSearchField) {
  JieHandle h(env, "DastSession", "getFreeSearchRescale");
  return jie_native(h, jint(-1), [&] {
    DastSession* s = h.self<DastSession>(jobj);
    const char* f = need(h, field, "field");
    const char* index = need(h, freeSearchField, "freeSearchField");
    return h.check(s->get_config().get_free_search_rescale(f, index));
  });
}

JNIEXPORT jintArray JNICALL Java_com_quorvent_jie_DastSession_getFlexformFields(JNIEnv* env,
                                                                                jobject jobj,
                                                                                jstring fieldname) {
  JieHandle h(env, "DastSession", "getFlexformFields");
  return jie_native(h, jintArray(nullptr), [&] {
    DastSession* s = h.self<DastSession>(jobj);
    // A field without free-form fields is no error for this getter: Java gets null and no
    // exception.
    h.throw_on_negative = 0;
    // Filled by the call below with memory from the handle's arena, so nothing has to be freed
    // here.
    int* ids = nullptr;
    const int n =
        s->get_config().get_flexform_fields(need(h, fieldname, "fieldname"), &ids, &h.arena);
    // An empty list and a negative answer both come out as null, so a Java caller never sees an
    // array of length 0 and has to test for null before asking for the length.
    return n > 0 ? jie_new_integers(env, n, ids) : jintArray(nullptr);
  });
}

// The control field is checked before the output name: a field that is not free-form is a
// misuse of the call, an unknown output name only a miss (-1, the kernel's warning).
JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastSession_setFlexFormOutputWeight(
    JNIEnv* env, jobject jobj, jstring controlField, jstring outputField, jint weight) {
  return command(env, jobj, "setFlexFormOutputWeight", jint(-1), [&](JieHandle& h, DastSession* s) {
    const char* control = need(h, controlField, "controlField");
    h.throw_on_negative = 0;
    // An unknown name gives a negative index, and flex_of then finds no configuration. Unknown
    // fields and fields of another kind thus end in the same message.
    DareFlexConfig* f = flex_of(s, s->get_config().get_field_index(control));
    if (!f) api_error("the control field is no free-form field of the session");
    const char* output = need(h, outputField, "outputField");
    // The answer is returned as it is, and the switch set above keeps a -1 from becoming an
    // exception.
    return f->set_output_weight(output, weight, AceReporter::use_default());
  });
}

JNIEXPORT jobject JNICALL Java_com_quorvent_jie_DastSession_getFlexConfig(JNIEnv* env, jobject jobj,
                                                                          jint fieldIndex) {
  JieHandle h(env, "DastSession", "getFlexConfig");
  return jie_native(h, jobject(nullptr), [&] {
    DastSession* s = h.self<DastSession>(jobj);
    // For a field that is not free-form this raises the error of a missing object. A caller who
    // only wants to know the kind of a field can ask getNumFlexOutputFields, which answers 0.
    return lend_part(h, s, flex_of(s, fieldIndex));
  });
}

// 0 for a field that is not free-form; an output outside the field's outputs is refused.
JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastSession_getFlexOutputFieldWeight(
    JNIEnv* env, jobject jobj, jint fieldIndex, jint outputIndex) {
  JieHandle h(env, "DastSession", "getFlexOutputFieldWeight");
  return jie_native(h, jint(-1), [&] {
    DastSession* s = h.self<DastSession>(jobj);
    // The field is tested apart from the output, because output_of gives null in both cases and
    // could not tell them apart. A plain field leaves here with 0; an output index of 3 in a field
    // with three outputs goes on and becomes -1.
    if (!flex_of(s, fieldIndex)) return 0;
    const DareFlexConfig::OutputConfig* out = output_of(s, fieldIndex, outputIndex);
    return h.check(out ? out->weight : -1);
  });
}

JNIEXPORT jstring JNICALL Java_com_quorvent_jie_DastSession_getFlexOutputFieldName(
    JNIEnv* env, jobject jobj, jint fieldIndex, jint outputIndex) {
  JieHandle h(env, "DastSession", "getFlexOutputFieldName");
  return jie_native(h, jstring(nullptr), [&] {
    const DareFlexConfig::OutputConfig* out =
        output_of(h.self<DastSession>(jobj), fieldIndex, outputIndex);
    // Unlike the weight, the name has no neutral answer: a field of another kind and an output out
    // of range both arrive here as null and are treated alike.
    return jie_new_string(env, h.check_string(out ? out->name : nullptr));
  });
}

// --- External structures ------------------------------------------------------------------------

namespace {

// The object the session's registry holds under the identifier when it is of class T (asked by
// the name under which T's file reader registered), lent as a part of the configuration.
template <class T>
jobject external(JNIEnv* env, jobject jobj, const char* method, jstring identifier) {
  JieHandle h(env, "DastSession", method);
  return jie_native(h, jobject(nullptr), [&] {
    DastSession* s = h.self<DastSession>(jobj);
    const char* id = need(h, identifier, "identifier");
    // The registry is asked for the identifier together with the type name of T. An object stored
    // under the same identifier as another type must not come back, since the cast on the next
    // line relies on it.
    AceWrap* object = s->get_config().get_external_object(id, TieTypeName<T*>::value);
    // The cast does not test anything at run time; what makes it right is the type name asked for
    // above. A null stays null through it and is reported by lend_part.
    return lend_part(h, s, static_cast<T*>(object));
  });
}

}  // namespace

JNIEXPORT jobject JNICALL Java_com_quorvent_jie_DastSession_getExternalAutoRef(JNIEnv* env,
                                                                               jobject jobj,
                                                                               jstring identifier) {
  return external<TeraAuto>(env, jobj, "getExternalAutoRef", identifier);
}

JNIEXPORT jobject JNICALL Java_com_quorvent_jie_DastSession_getExternalEditRef(JNIEnv* env,
                                                                               jobject jobj,
                                                                               jstring identifier) {
  return external<TeraEdit>(env, jobj, "getExternalEditRef", identifier);
}

JNIEXPORT jobject JNICALL Java_com_quorvent_jie_DastSession_getExternalIndexRef(
    JNIEnv* env, jobject jobj, jstring identifier) {
  return external<TeraIndex>(env, jobj, "getExternalIndexRef", identifier);
}

JNIEXPORT jobject JNICALL Java_com_quorvent_jie_DastSession_getExternalMultiRef(
    JNIEnv* env, jobject jobj, jstring identifier) {
  return external<TeraMulti>(env, jobj, "getExternalMultiRef", identifier);
}

// --- Abstraction, context sort keys and context -------------------------------------------------

// The kernel takes the count as 8 bits: more than 255 names are refused rather than wrapped.
JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastSession_setAbstraction(JNIEnv* env, jobject jobj,
                                                                        jobjectArray fieldNames) {
  return command(env, jobj, "setAbstraction", jint(-1), [&](JieHandle& h, DastSession* s) {
    char** names = nullptr;
    // A null array counts as an empty list, with a count of 0 and no names, and is passed on to
    // the kernel like any other list.
    const int n = fieldNames ? names_of(h, fieldNames, &names) : 0;
    // The upper limit guards the narrowing: 256 names would arrive as 0 and 257 as 1. The negative
    // count is the mark names_of gives for a null among the names.
    if (n < 0 || n > 255) return h.check(-1);
    return h.check(s->set_abstraction(n, names));
  });
}

JNIEXPORT jint JNICALL Java_com_quorvent_jie_DastSession_addContextSortKey(JNIEnv* env,
                                                                           jobject jobj,
                                                                           jstring sortField,
                                                                           jobject sortMode) {
  return command(env, jobj, "addContextSortKey", jint(-1), [&](JieHandle& h, DastSession* s) {
    const char* field = need(h, sortField, "sortField");
    // The sort mode may be left out. A null constant stays a null name, and get_sort_mode picks
    // the mode for it, as it does for getRow.
    const char* mode = sortMode ? jie_get_enum_string(env, sortMode, &h.arena) : nullptr;
    return h.check(s->add_context_sort_key(field, get_sort_mode(mode)));
  });
}

// --- The thin natives, rows of the one table of jie_rows.h --------------------------------------

// clang-format off
#define JIE_SESSION_ROWS(X)                                                                        \
  X(DastSession, select, jint, jie_own_self, (jstring field), jie_checked,                         \
    self->select(jie_needed(h, field, "field")))                                                   \
  X(DastSession, clear, jint, jie_own_self, (jstring field, jboolean reevalVolatile), jie_checked, \
    self->clear(jie_needed(h, field, "field"), reevalVolatile, AceReporter::use_default()))        \
  X(DastSession, clearAll, jint, jie_own_self, (), jie_checked,                                    \
    self->clear_all())                                                                             \
  X(DastSession, clearContext, jint, jie_own_self, (), jie_checked,                                \
    self->clear_context())                                                                         \
  X(DastSession, clearCachedResult, jint, jie_own_self, (), jie_checked,                           \
    self->clear_cached_result())                                                                   \
  X(DastSession, switchCombination, jint, jie_own_self, (jint id), jie_checked,                    \
    self->switch_combination(id))                                                                  \
  X(DastSession, switchActiveCombination, jint, jie_own_self, (jstring combiName), jie_checked,    \
    self->switch_active_combination(jie_needed(h, combiName, "combiName")))                        \
  X(DastSession, isTimerRunning, jboolean, jie_own_self, (), jie_value,                            \
    jboolean(self->is_timer_running()))                                                            \
  X(DastSession, getNumFields, jint, jie_own_self, (), jie_value,                                  \
    num_fields(self))                                                                              \
  X(DastSession, getFieldName, jstring, jie_own_self, (jint fieldIndex), jie_text,                 \
    self->get_config().get_field_name(fieldIndex))                                                 \
  X(DastSession, getFieldIndex, jint, jie_own_self, (jstring fieldName), jie_checked,              \
    self->get_config().get_field_index(jie_needed(h, fieldName, "fieldName")))                     \
  X(DastSession, getFieldQuery, jstring, jie_own_self, (jint fieldIndex), jie_text,                \
    self->get_config().get_field_query(fieldIndex))                                                \
  X(DastSession, getFieldWeight, jint, jie_own_self, (jstring fieldName), jie_checked,             \
    self->get_field_weight(jie_needed(h, fieldName, "fieldName")))                                 \
  X(DastSession, setMinConf, jint, jie_own_self, (jint value), jie_checked,                        \
    self->set_min_conf(value))                                                                     \
  X(DastSession, setMaxDist, jint, jie_own_self, (jint value), jie_checked,                        \
    self->set_max_dist(value))                                                                     \
  X(DastSession, setNumSuggs, jint, jie_own_self, (jint value), jie_checked,                       \
    self->set_num_suggs(value))                                                                    \
  X(DastSession, setResultType, jint, jie_own_self, (jint value), jie_checked,                     \
    self->set_result_type(value))                                                                  \
  X(DastSession, setRunTime, jint, jie_own_self, (jint value), jie_checked,                        \
    self->set_run_time(value))                                                                     \
  X(DastSession, getMinConf, jint, jie_own_self, (), jie_checked,                                  \
    self->get_min_conf())                                                                          \
  X(DastSession, getMaxDist, jint, jie_own_self, (), jie_checked,                                  \
    self->get_max_dist())                                                                          \
  X(DastSession, getNumSuggs, jint, jie_own_self, (), jie_checked,                                 \
    self->get_num_suggs())                                                                         \
  X(DastSession, getNumCombi, jint, jie_own_self, (), jie_checked,                                 \
    self->get_config().get_num_combinations())                                                     \
  X(DastSession, getResultType, jint, jie_own_self, (), jie_value,                                 \
    self->get_config().get_result_type())                                                          \
  X(DastSession, setLogic, jint, jie_own_self, (jstring logic), jie_checked,                       \
    self->set_logic(jie_needed(h, logic, "logic"), AceReporter::use_default()))                    \
  X(DastSession, getLogic, jstring, jie_own_self, (), jie_text,                                    \
    self->get_config().get_logic())                                                                \
  X(DastSession, dedup, jint, jie_own_self, (jstring field, jboolean global), jie_checked,         \
    self->dedup_context(jie_needed(h, field, "field"), global, nullptr))                           \
  X(DastSession, widen, jint, jie_own_self, (jstring field), jie_checked,                          \
    self->widen_context(jie_needed(h, field, "field"), nullptr, AceReporter::use_default()))       \
  X(DastSession, persistResult, jint, jie_own_self, (jstring field), jie_checked,                  \
    self->persist_result(jie_needed(h, field, "field")))                                           \
  X(DastSession, inhibitSelect, jint, jie_own_self, (jstring fieldName, jboolean value),           \
    jie_checked, self->get_config().inhibit_select(jie_needed(h, fieldName, "fieldName"), value))  \
  X(DastSession, reshapeQuality, jint, jie_own_self,                                               \
    (jstring field_name, jint qual, jboolean empty), jie_checked,                                  \
    self->reshape_quality(jie_needed(h, field_name, "field_name"), qual, empty))                   \
  X(DastSession, getTotalCountByIdx, jint, jie_own_self,                                           \
    (jint sessionFieldIdx, jstring entryString), jie_checked,                                      \
    static_cast<jint>(self->get_total_count(sessionFieldIdx,                                       \
                                            jie_needed(h, entryString, "entryString"))))           \
  X(DastSession, resetTimer, jint, jie_own_self, (jint value), jie_checked,                        \
    self->reset_timer(value))                                                                      \
  X(DastSession, getRemainingTime, jint, jie_own_self, (), jie_checked,                            \
    self->get_remaining_time())                                                                    \
  X(DastSession, getUsableTime, jint, jie_own_self, (), jie_checked,                               \
    self->get_usable_time())                                                                       \
  X(DastSession, getNumBuildFields, jint, jie_own_self, (), jie_checked,                           \
    self->get_num_build_fields())                                                                  \
  X(DastSession, getNumRecords, jint, jie_own_self, (), jie_checked,                               \
    self->get_num_records())                                                                       \
  X(DastSession, limitTime, jint, jie_own_self, (jdouble percent), jie_checked,                    \
    self->limit_time(percent))                                                                     \
  X(DastSession, getEncoding, jstring, jie_own_self, (), jie_text,                                 \
    self->get_encoding())                                                                          \
  X(DastSession, getBuildIndex, jint, jie_own_self, (jstring fieldName), jie_checked,              \
    self->get_build_index(jie_needed(h, fieldName, "fieldName")))                                  \
  X(DastSession, isAuto, jboolean, jie_own_self, (), jie_value,                                    \
    jboolean(self->get_config().auto_session > 0))                                                 \
  X(DastSession, getFieldPenalty, jint, jie_own_self, (jstring field), jie_checked,                \
    self->get_config().get_field_penalty(jie_needed(h, field, "field")))                           \
  X(DastSession, getFieldRescale, jint, jie_own_self, (jstring field), jie_checked,                \
    self->get_config().get_field_rescale(jie_needed(h, field, "field")))                           \
  X(DastSession, getFieldShape, jstring, jie_own_self, (jstring field), jie_text,                  \
    self->get_config().get_field_shape(jie_needed(h, field, "field")))                             \
  X(DastSession, getFieldMethod, jstring, jie_own_self, (jstring fieldName), jie_text,             \
    self->get_config().get_field_method(jie_needed(h, fieldName, "fieldName")))                    \
  X(DastSession, getFieldProperties, jint, jie_own_self, (jstring fieldName), jie_checked,         \
    self->get_config().get_field_properties(jie_needed(h, fieldName, "fieldName")))                \
  X(DastSession, getRelatedIndex, jint, jie_own_self, (jstring fieldName), jie_checked,            \
    self->get_config().get_related_index(jie_needed(h, fieldName, "fieldName")))                   \
  X(DastSession, getFieldNumUnique, jint, jie_own_self, (jstring fieldName), jie_checked,          \
    self->get_field_num_unique(jie_needed(h, fieldName, "fieldName")))                             \
  X(DastSession, getSummary, jstring, jie_own_self, (), jie_text,                                  \
    self->get_config().get_summary(&h.arena))                                                      \
  X(DastSession, getAssessIdField, jstring, jie_own_self, (), jie_text_quiet,                      \
    self->get_config().get_assess_id_field())                                                      \
  X(DastSession, getRuleFile, jstring, jie_own_self, (), jie_text_quiet,                           \
    self->get_config().get_rule_file())                                                            \
  X(DastSession, getScriptFunction, jstring, jie_own_self, (), jie_text,                           \
    self->get_config().get_script_function())                                                      \
  X(DastSession, getSessionName, jstring, jie_own_self, (), jie_text,                              \
    self->get_config().get_template_name())                                                        \
  X(DastSession, setAssessIdField, jint, jie_own_self, (jstring field), jie_checked,               \
    self->get_config().set_assess_id_field(jie_needed(h, field, "field")))                         \
  X(DastSession, setScriptFunction, jint, jie_own_self, (jstring function), jie_checked,           \
    self->get_config().set_script_function(jie_needed(h, function, "function")))                   \
  X(DastSession, useDisplay, jint, jie_own_self, (jstring fieldName, jint value), jie_checked,     \
    self->get_config().use_display(jie_needed(h, fieldName, "fieldName"), value))                  \
  X(DastSession, setSortOrder, jint, jie_own_self, (jstring order), jie_checked,                   \
    self->set_sort_order(jie_needed(h, order, "order")))                                           \
  X(DastSession, transformRes, jint, jie_own_self, (jobject res), jie_checked,                     \
    self->transform_res(h.required<DastResult>(res, "res")))                                       \
  X(DastSession, clearAbstraction, jint, jie_own_self, (), jie_checked,                            \
    self->clear_abstraction())                                                                     \
  X(DastSession, setAbstractionLevel, jint, jie_own_self, (jstring name), jie_checked,             \
    self->set_abstraction_level(h.string(name)))                                                   \
  X(DastSession, getContextSize, jint, jie_own_self, (), jie_value,                                \
    static_cast<jint>(self->get_context_size()))                                                   \
  X(DastSession, getNumFlexOutputFields, jint, jie_own_self, (jint fieldIndex), jie_value,         \
    num_outputs(self, fieldIndex))                                                                 \
  X(DastSession, clearContextSortKey, jint, jie_own_self, (), jie_checked,                         \
    clear_sort_keys(self))
// clang-format on

JIE_SESSION_ROWS(JIE_ROW_NATIVE)
