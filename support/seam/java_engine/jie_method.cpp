/*
 * Scores record candidates by calling static Java methods whose names come from the recall
 * options. JieRecallOptions turns names into JNI method identifiers for one binding, JieMethod
 * owns those options and the character map, and eval copies the resolved options into a new
 * JieQuery that makes the Java calls. The method's mutex guards the names and identifiers while
 * eval resolves and copies them, so the query itself works without that lock. Whether create
 * resolved decides the signatures of the other methods and the arguments a query passes. A saved
 * block holds flags, an optional map and the names, and must be read in that order.
 */
#include "support/seam/java_engine/jie_method.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

#include "kernel/ace/ace_error.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_magic.h"
#include "kernel/ace/ace_option.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_string.h"
#include "kernel/dast/alias/dast_alias_gen.h"
#include "kernel/dast/frame/dast_options.h"
#include "kernel/dime/frame/dime_detect_mode.h"
#include "kernel/dime/frame/dime_method_frame.h"
#include "kernel/dime/frame/dime_option_table.h"
#include "support/jie/jie_classes.h"
#include "support/jie/jie_garbage.h"
#include "support/jie/jie_string.h"
#include "support/seam/java_engine/seam_java_engine.h"

namespace {

DastBaseMethod* create_jie() {
  return new JieMethod();
}

// The registration runs as a static initialiser and ties the block tag, the method name, the
// creating function and the recall option parser together.
DimeMethodRegistration jie_registration(JieMethod::kMagic, JieMethod::kName, &create_jie, nullptr,
                                        nullptr, &JieRecallOptions::get_parser);

constexpr const char* kModeClass = "com/quorvent/jie/DastSession$Mode";

// Local references made inside a Java call go with it, on every exit.
class Frame {
 public:
  // PushLocalFrame answers 0 on success. On failure there is no frame to pop, which pushed_
  // records for the destructor.
  explicit Frame(JNIEnv* env) : env_(env) { pushed_ = env_->PushLocalFrame(128) == 0; }
  ~Frame() {
    if (pushed_) env_->PopLocalFrame(nullptr);
  }
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

 private:
  JNIEnv* env_;
  bool pushed_;
};

// The pending exception as "\n" + description and stack trace, cleared; then the condition.
[[noreturn]] void raise_pending(JNIEnv* env, const char* condition) {
  // The trace is collected while the exception is still pending, because clearing it first would
  // leave nothing to describe.
  AceString text;
  text.append("\n");
  jie_print_exception_trace(env, &text);
  env->ExceptionClear();
  AceAttach arena;
  const char* shown = text.string(&arena);
  // The trace goes in as an argument, not as the format, since Java messages may contain percent
  // signs.
  throw AceException(condition, "%s", shown ? shown : "");
}

const TeraMap& empty_map() {
  static const TeraMap empty;
  return empty;
}

}  // namespace

// Does nothing itself: a reference to it makes the linker take this object from a static library,
// and the registration object comes along.
int JieMethod_init() {
  return 1;
}

// --- recall options ------------------------------------------------------------------------

const DimeOptionTable<JieRecallOptions::Names>& JieRecallOptions::option_table() {
  using N = Names;
  static const DimeOptionField rows[] = {
      dime_text<&N::create>("create", nullptr, "Name of create method"),
      dime_text<&N::compare>("compare", nullptr, "Name of compare method"),
      dime_text<&N::display>("display", nullptr, "Name of display method"),
      dime_text<&N::destroy>("destroy", nullptr, "Name of destroy method"),
  };
  static const DimeOptionTable<N> table{.rows = rows,
                                        .num_rows = static_cast<int>(std::size(rows)),
                                        .magic = kMagic,
                                        .save_magic_error = "file->put_magic(\"JMROP\")",
                                        .read_magic_error = "version = file->get_magic(\"JMROP\")",
                                        .parse_error = "parser->parse(string, rep)"};
  return table;
}

AceOptionsParser* JieRecallOptions::get_parser() {
  // Built on first use and owned by this static for the rest of the process, so callers must not
  // delete the pointer they get.
  static const std::unique_ptr<AceOptionsParser> parser = dime_table_parser(option_table());
  return parser.get();
}

const char* JieRecallOptions::get_command(const char* name) {
  return dime_given_name(name);
}

// A null entry means the slot has no signature in that mode. Create ignores `prepared`, because it
// is looked up before anyone knows whether it resolves. Display, for example, takes (String,
// String) in plain mode and (Object, String) once create is resolved.
const char* JieRecallOptions::signature(int slot, bool prepared) {
  static const char* const plain[kSlots] = {
      nullptr,
      ("(Lcom/quorvent/jie/DastSession$Mode;Lcom/quorvent/jie/TeraMap;Ljava/lang/String;"
       "Ljava/lang/String;)I"),
      "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/String;", nullptr};
  static const char* const with_create[kSlots] = {
      ("(Lcom/quorvent/jie/DastSession$Mode;Lcom/quorvent/jie/TeraMap;Ljava/lang/String;)"
       "Ljava/lang/Object;"),
      "(Ljava/lang/Object;Ljava/lang/String;)I",
      "(Ljava/lang/Object;Ljava/lang/String;)Ljava/lang/String;", "(Ljava/lang/Object;)V"};
  if (slot == kCreate) return with_create[kCreate];
  return prepared ? with_create[slot] : plain[slot];
}

void JieRecallOptions::unresolve() {
  std::fill(ids_, ids_ + kSlots, nullptr);
  resolved_in_ = nullptr;
}

int JieRecallOptions::resolve(JNIEnv* env, const JieBinding* binding, bool first_only,
                              std::string* missing) {
  // Without a bound class this counts as success: the names stay unresolved and are looked up by a
  // later call, such as the one in eval.
  if (!env || !binding || !binding->cls) return 0;
  // A method identifier is valid only for the class it came from, so another binding record
  // empties the whole cache.
  if (resolved_in_ != binding) {
    std::fill(ids_, ids_ + kSlots, nullptr);
    resolved_in_ = binding;
  }
  int rc = 0;
  // Create has to come first, since the signatures of the later slots depend on it. If "create" is
  // given and found, "compare" is looked up as (Object, String); if not, with the four plain
  // arguments.
  for (int slot = 0; slot < kSlots; ++slot) {
    const char* given = name(slot);
    // Slots already resolved cost no JNI call, while a name that failed before is tried again each
    // time.
    if (!given || ids_[slot]) continue;
    const bool prepared = ids_[kCreate] != nullptr;
    const char* sig = signature(slot, prepared);
    // Destroy only goes with a create: without one no call would ever reach it.
    if (sig) ids_[slot] = env->GetStaticMethodID(binding->cls, given, sig);
    // GetStaticMethodID raises a Java exception for an unknown method; it must be cleared before
    // the next look-up.
    if (env->ExceptionCheck()) env->ExceptionClear();
    if (ids_[slot]) continue;
    rc = -1;
    if (missing) {
      if (!missing->empty()) *missing += ", ";
      *missing += given;
    }
    // Stopping here leaves the later slots as they were. If create is not found on a fresh cache,
    // compare is not looked up either.
    if (first_only) break;
  }
  return rc;
}

// With the names "mk" and "score" both absent from the class, the message lists "mk, score".
void JieRecallOptions::check_commands(JNIEnv* env, const JieBinding* binding) {
  std::string missing;
  if (resolve(env, binding, false, &missing) < 0)
    throw AceException(kUnknown, "%s", missing.c_str());
}

int JieRecallOptions::prepare_cache(JNIEnv* env, const JieBinding* binding) {
  return resolve(env, binding, true, nullptr);
}

// The new names are in place before they are checked, so when check_commands throws, the options
// already hold them. The old identifiers go first because they belong to the old names.
int JieRecallOptions::apply(const char* text, JNIEnv* env, const JieBinding* binding) {
  if (dime_table_apply(option_table(), get_parser(), &names_, text, AceReporter::use_default()) < 0)
    return ACE_ERROR("parser->parse(string, rep)", -1, -1);
  unresolve();
  check_commands(env, binding);
  return 0;
}

int JieRecallOptions::apply(const char* text, AceReporter*) {
  const JieBinding* binding = jie_method_binding();
  JieEnv attached(binding);
  return apply(text, attached.env, binding);
}

void JieRecallOptions::configure(const JieRecallOptions& other, JNIEnv* env,
                                 const JieBinding* binding) {
  names_ = other.names_;
  unresolve();
  check_commands(env, binding);
}

int JieRecallOptions::save(AceFile* file) const {
  return dime_table_save(option_table(), names_, file);
}

// Reads into a separate set of names, so a block that breaks off halfway leaves the options empty
// rather than partly filled.
int JieRecallOptions::read(AceFile* file) {
  clean();
  Names names;
  if (dime_table_read(option_table(), &names, file) < 0) return -1;  // after the table's line
  // A name read is taken as a given one: "" and "{}" name none.
  for (std::optional<std::string> Names::*slot : kSlotNames)
    if (names.*slot && !get_command((names.*slot)->c_str())) (names.*slot).reset();
  names_ = std::move(names);
  return 0;
}

void JieRecallOptions::clean() {
  names_ = Names();
  unresolve();
}

// --- query ---------------------------------------------------------------------------------

JieQuery::JieQuery(JavaVM* vm, JNIEnv* env, jclass cls, const JieRecallOptions& options,
                   const TeraMap* map, const char* query, const char* mode_name)
    : vm_(vm), map_(map) {
  // The identifiers are copied, so later changes to the options do not affect this query. The map
  // is only pointed to and has to outlive the query's use of it.
  create_ = options.id(JieRecallOptions::kCreate);
  compare_ = options.id(JieRecallOptions::kCompare);
  display_ = options.id(JieRecallOptions::kDisplay);
  destroy_ = create_ ? options.id(JieRecallOptions::kDestroy) : nullptr;
  Frame frame(env);
  std::string upper = mode_name ? mode_name : "";
  // toupper is undefined for negative values, hence the cast. A mode name "approx" would be looked
  // up as the enum constant "APPROX".
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  jobject mode = jie_enum_from_string(env, kModeClass, upper.c_str());
  if (env->ExceptionCheck()) env->ExceptionClear();
  jstring text = jie_new_string(env, query ? query : "");
  // In plain mode the query string itself takes the place of the prepared object, so prepared_
  // serves both modes.
  jobject prepared = text;
  if (create_) {
    jobject jmap = java_map(env);
    prepared = env->CallStaticObjectMethod(cls, create_, mode, jmap, text);
    if (env->ExceptionCheck()) raise_pending(env, kCreateError);
    // The mode has a flag of its own because create may return null; such a query still uses the
    // prepared signatures and passes that null on.
    prepared_mode_ = true;
  }
  // Local references end with the frame, so whatever the query keeps is made global. This comes
  // after create: if create throws, the destructor does not run, and no global reference exists
  // yet that would leak.
  cls_ = static_cast<jclass>(env->NewGlobalRef(cls));
  if (mode) mode_ = env->NewGlobalRef(mode);
  if (prepared) prepared_ = env->NewGlobalRef(prepared);
  if (env->ExceptionCheck()) env->ExceptionClear();
}

JieQuery::~JieQuery() {
  // The references died with the VM; calling Java now would touch freed memory.
  if (!jie_vm_live(vm_)) return;
  JieBinding on{vm_, nullptr, nullptr};
  JieEnv attached(&on);
  JNIEnv* env = attached.env;
  if (!env) return;
  // Destroy must run before the references are deleted, since the call needs both the class and
  // the prepared object.
  if (destroy_) {
    env->CallStaticVoidMethod(cls_, destroy_, prepared_);
    // A failing release is dropped: nothing could act on it here.
    if (env->ExceptionCheck()) env->ExceptionClear();
  }
  if (prepared_) env->DeleteGlobalRef(prepared_);
  if (mode_) env->DeleteGlobalRef(mode_);
  if (cls_) env->DeleteGlobalRef(cls_);
}

JNIEnv* JieQuery::attach() const {
  if (!jie_vm_live(vm_)) throw AceException(JieEngine::kCondition, "%s", kUnbound);
  JieBinding on{vm_, nullptr, nullptr};
  JieEnv attached(&on);
  if (!attached.env) throw AceException(JieEngine::kCondition, "%s", kUnbound);
  return attached.env;
}

jobject JieQuery::java_map(JNIEnv* env) const {
  if (!map_) return nullptr;
  return jie_convert_type_jobject<TeraMap>(env, const_cast<TeraMap*>(map_), 0, nullptr);
}

// Without a resolved compare, each candidate scores 0 and Java is not entered.
int JieQuery::compare(const char* candidate) const {
  if (!compare_) return 0;
  JNIEnv* env = attach();
  jint value = 0;
  {
    Frame frame(env);
    jstring cand = jie_new_string(env, candidate ? candidate : "");
    // The prepared object got mode and map through create, so only the candidate is added. Plain
    // mode has no such object and converts the map anew for each call.
    if (prepared_mode_) {
      value = env->CallStaticIntMethod(cls_, compare_, prepared_, cand);
    } else {
      jobject jmap = java_map(env);
      value = env->CallStaticIntMethod(cls_, compare_, mode_, jmap, prepared_, cand);
    }
    // The throw unwinds through the frame, which releases the local references.
    if (env->ExceptionCheck()) raise_pending(env, kCompareError);
  }
  JieSnapShot::singletonObj.check_leaks(AceReporter::null());
  // Java may return any int, but scores lie in 0..255: 300 becomes 255 and -5 becomes 0.
  return std::clamp<int>(value, 0, 255);
}

// Without a display method the candidate pointer itself is returned, not a copy. A null from Java
// is passed on as null.
const char* JieQuery::display(const char* candidate, AceAttach* arena) const {
  if (!display_) return candidate;
  JNIEnv* env = attach();
  char* shown = nullptr;
  {
    Frame frame(env);
    jstring cand = jie_new_string(env, candidate ? candidate : "");
    // One call fits both modes, as display takes two object arguments either way: the query string
    // or the prepared object, then the candidate.
    auto text = static_cast<jstring>(env->CallStaticObjectMethod(cls_, display_, prepared_, cand));
    if (env->ExceptionCheck()) raise_pending(env, kDisplayError);
    // The text has to be fetched inside the block, because the Java string is a local reference of
    // the frame.
    shown = text ? jie_get_string(env, text, arena) : nullptr;
  }
  JieSnapShot::singletonObj.check_leaks(AceReporter::null());
  return shown;
}

// --- method --------------------------------------------------------------------------------

JieMethod::JieMethod() = default;
JieMethod::~JieMethod() = default;

uint32_t JieMethod::magic() const {
  return static_cast<uint32_t>(magic_number(kMagic));
}

const TeraMap* JieMethod::get_map() const {
  // The shared empty map spares callers a null check. Queries do not get it: eval hands them
  // map_.get(), which is null without a map.
  return map_ ? map_.get() : &empty_map();
}

// A null map changes nothing, so a map taken earlier stays in place.
int JieMethod::init(const TeraMap* map) {
  if (map) {
    map_ = std::make_unique<TeraMap>();
    map_->copy(map);
    flags_ |= 1;
  }
  return 0;
}

// Clears only bit 0 of the flags, the one tied to the map; read resets the other bits itself.
int JieMethod::clean() {
  map_.reset();
  flags_ &= ~1;
  recall_.clean();
  from_file_ = false;
  return 0;
}

int JieMethod::configure_build_options(const char* options, const TeraMap* map) {
  // Null and non-empty texts are refused before the map is touched.
  if (!options || *options) return -1;
  return init(map);
}

int JieMethod::configure_recall_options(const char* options) {
  const JieBinding* binding = jie_method_binding();
  JieEnv attached(binding);
  // eval resolves and copies the same options under this lock, so it cannot see names and
  // identifiers that do not match.
  std::lock_guard<std::mutex> held(cache_lock_);
  if (recall_.apply(options, attached.env, binding) < 0)
    return ACE_ERROR("parse_options(config_string)", -1, -1);
  // The names now come from the caller, so the check in eval for names read from a file no longer
  // applies.
  from_file_ = false;
  return 0;
}

// Flag bits other than bit 0 come from the other method. With flags 5 there and no map here, the
// result is 5 & ~1 = 4.
int JieMethod::reconfigure(const DastBaseMethod* other) {
  if (!other) return ACE_ERROR("other != null", -1, -1);
  const auto* config = dynamic_cast<const JieMethod*>(other);
  // A method of another kind has nothing to give: ignored.
  if (!config) return 0;
  if (config == this) return 0;
  // The map is not taken over, so bit 0 keeps saying whether this method holds one: a set bit
  // without a map would write a block that no read accepts.
  flags_ = (config->flags_ & ~1) | (map_ ? 1 : 0);
  const JieBinding* binding = jie_method_binding();
  JieEnv attached(binding);
  std::lock_guard<std::mutex> held(cache_lock_);
  recall_.configure(config->recall_, attached.env, binding);
  // The origin travels with the names: copying names that were read from a file keeps them subject
  // to the check in eval.
  from_file_ = config->from_file_;
  warned_ = false;
  return 0;
}

// Returns a copy by value, made under the lock for the method's own options, so the caller can use
// it while other threads run eval.
JieRecallOptions JieMethod::get_recall_options(int call) const {
  const int level = DetectModeResource<JieRecallOptions>::level_of(call);
  if (level >= 0) return DetectModeResource<JieRecallOptions>::get_detect_opts(level);
  std::lock_guard<std::mutex> held(cache_lock_);
  return recall_;
}

TeraQueryRef JieMethod::eval(DastOptions::Call call, const char* query, AceReporter* rep) {
  const JieBinding* binding = jie_method_binding();
  if (!binding || !binding->env || !binding->cls) return nullptr;
  const int level = DetectModeResource<JieRecallOptions>::level_of(call);
  // Applies only to the method's own names; a call with a detect level takes its names from the
  // shared set instead.
  if (level < 0 && from_file_ && !DastAliasGenerator::trusted_scripts()) {
    // The exchange lets one thread warn even when several arrive together. Later calls return null
    // silently until read or reconfigure resets the flag.
    if (!warned_.exchange(true)) {
      std::lock_guard<std::mutex> held(cache_lock_);
      const char* shown = recall_.name(JieRecallOptions::kCompare);
      AceReporter::of(rep)->ev_wprintf(
          "JIE method '%s' read from a file is not run: scripts are not trusted\n",
          shown ? shown : "");
    }
    return nullptr;
  }
  JieEnv attached(binding);
  if (!attached.env) return nullptr;
  JieRecallOptions options;
  if (level >= 0) {
    options = DetectModeResource<JieRecallOptions>::get_detect_opts(level);
    // Resolves in the copy, leaving the shared set alone. The answer is ignored here and below: a
    // name not found leaves its identifier null, so compare then gives 0 and display gives the
    // candidate back.
    options.prepare_cache(attached.env, binding);
  } else {
    // The lock covers only the look-up and the copy. It is released before the query is built, so
    // a slow Java create does not hold up other threads.
    std::lock_guard<std::mutex> held(cache_lock_);
    recall_.prepare_cache(attached.env, binding);
    options = recall_;
  }
  return tera_make_query<JieQuery>(binding->vm, attached.env, binding->cls, options, map_.get(),
                                   query, DastOptions::get_call_string(call));
}

int JieMethod::save(AceFile* file) const {
  // Bit 0 is written only with the map it announces.
  const int32_t flags = map_ ? (flags_ | 1) : (flags_ & ~1);
  // The flags come first because read decides from bit 0 whether a map follows. Flags 5 without a
  // map are written as 4.
  file->put_int(flags);
  if (map_) {
    file->mem_point("Character map");
    if (map_->save(file) < 0) return ACE_ERROR("mapObj->save(file)", -1, -1);
  }
  std::lock_guard<std::mutex> held(cache_lock_);
  if (recall_.save(file) < 0) return ACE_ERROR("recallOpts.save(file)", -1, -1);
  return 0;
}

int JieMethod::read(AceFile* file) {
  clean();
  // clean leaves the other flag bits standing, so they are zeroed separately, here and in the
  // handler below.
  flags_ = 0;
  try {
    const int32_t flags = file->get_int();
    std::unique_ptr<TeraMap> map;
    if (flags & 1) {
      map = std::make_unique<TeraMap>();
      if (map->read(file) < 0) return ACE_ERROR("mapObj->read(file)", -1, -1);
    }
    if (recall_.read(file) < 0) return ACE_ERROR("recallOpts.read(file)", -1, -1);
    // The map and flags are taken over only after the options were read, so a failure before this
    // point leaves the method without either.
    map_ = std::move(map);
    flags_ = flags;
  } catch (const AceException&) {
    // An exception can come from any of the reads above; cleaning again removes whatever the
    // options had taken by then.
    clean();
    flags_ = 0;
    return ACE_ERROR("JIEME block within the file", -1, -1);
  }
  // Set last, because clean resets it and only a complete read puts names from a file in place.
  from_file_ = true;
  warned_ = false;
  return 0;
}
