/*
 * Copies the aliases out of a Java array in the constructor, then serves the copies through a
 * cursor without further JNI calls. Three parallel arrays in the reader's own arena hold the
 * strings and penalties, so slot i of each belongs to alias i. read_entry moves the cursor forward
 * and rewind puts it back to the start.
 */
#include "support/jie/jie_alias_reader.h"

#include "kernel/ace/ace_exception.h"
#include "support/jie/jie_string.h"
#include "support/jie/jie_wrap.h"

namespace {

constexpr const char* kAliasClass = "com/quorvent/jie/JieAlias";

jfieldID field(JNIEnv* env, jclass cls, const char* name, const char* signature) {
  jfieldID id = env->GetFieldID(cls, name, signature);
  if (!id) {
    env->DeleteLocalRef(cls);
    jie_class_failure(env, "Could not get Java field ID of JieAlias!", kAliasClass);
  }
  return id;
}

}  // namespace

JieAliasReader::JieAliasReader(JNIEnv* env, jobjectArray aliases) {
  if (!aliases) throw AceNullpointerException("aliases");
  jsize n = env->GetArrayLength(aliases);
  jclass cls = env->FindClass(kAliasClass);
  if (!cls) jie_class_failure(env, "Could not get Java class ID!", kAliasClass);
  jfieldID to_field = field(env, cls, "to", "Ljava/lang/String;");
  jfieldID from_field = field(env, cls, "from", "Ljava/lang/String;");
  jfieldID penalty_field = field(env, cls, "penalty", "B");
  // The field IDs stay usable without this local reference, as long as the class stays loaded.
  env->DeleteLocalRef(cls);
  // Slots for at least one alias, so that an empty array is no special case.
  to_ = arena_.calloc_array<char*>(n > 0 ? n : 1);
  from_ = arena_.calloc_array<char*>(n > 0 ? n : 1);
  penalties_ = arena_.calloc_array<int8_t>(n > 0 ? n : 1);
  for (jsize i = 0; i < n; ++i) {
    jobject alias = env->GetObjectArrayElement(aliases, i);
    if (!alias) throw AceException("Null element in alias array", "Index %d", static_cast<int>(i));
    jstring to = static_cast<jstring>(env->GetObjectField(alias, to_field));
    jstring from = static_cast<jstring>(env->GetObjectField(alias, from_field));
    to_[i] = jie_get_string(env, to, &arena_);
    from_[i] = jie_get_string(env, from, &arena_);
    penalties_[i] = static_cast<int8_t>(env->GetByteField(alias, penalty_field));
    // Freed in each round: otherwise 10,000 aliases would pile up as many as 30,000 local
    // references before the native call returns.
    if (to) env->DeleteLocalRef(to);
    if (from) env->DeleteLocalRef(from);
    env->DeleteLocalRef(alias);
  }
  count_ = n;
}

// The strings handed out live in the arena, so only as long as the reader. With two aliases the
// calls give index 0, index 1, then return 0 until rewind.
int JieAliasReader::read_entry(const char** to, const char** from, int* penalty, int64_t* index) {
  if (position_ >= count_) return 0;
  if (to) *to = to_[position_];
  if (from) *from = from_[position_];
  if (penalty) *penalty = penalties_[position_];
  if (index) *index = position_;
  ++position_;
  return 1;
}

int JieAliasReader::rewind() {
  position_ = 0;
  return 0;
}
