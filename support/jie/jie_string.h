#pragma once
// Conversions between Java and the kernel: strings (codecs of our own over the VM's UTF-16
// units, so kernel texts never pass through the VM's modified UTF-8), string, int and boolean
// arrays, enum constants by name, pending exceptions as text, and persisted objects as Java
// byte arrays. Results on the kernel side live in the caller's arena. Null inputs give null
// results; no conversion raises a Java exception of its own (a refused string throws a kernel
// exception, see jie_get_string).

#include <jni.h>

#include <cstdint>
#include <memory>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_wrap.h"

class AceString;

// UTF-16 to UTF-8 of `n` units: a surrogate pair as four bytes, every other unit as one to
// three. U+0000 (the kernel's end of text) and a lone surrogate cannot cross unchanged: for the
// first such unit at index i the answer is -1 - i. Writes to `out` unless it is null; the
// bytes, without NUL.
int64_t jie_utf16_to_utf8(const uint16_t* units, int64_t n, char* out);
// UTF-8 to UTF-16 up to the NUL: lead bytes take the next bytes as continuation bytes; a
// stray continuation byte or 0xF8..0xFF is skipped; a sequence cut short by the NUL ends the
// conversion (nothing past the NUL is read). Writes to `out` unless it is null; the units.
int64_t jie_utf8_to_utf16(const char* text, uint16_t* out);

// A UTF-8 copy in `arena`; null for a null string (or when the VM cannot give its units). A
// string holding U+0000 or a lone surrogate throws kJieBadArgument (jie_limits.h), which the
// bridge raises as IllegalArgumentException.
char* jie_get_string(JNIEnv* env, jstring string, AceAttach* arena);

// Room for the strings of one call on the native's stack: `next` moves on past each string
// put there.
struct JieScratch {
  char* next;
  char* end;
};
// The same, put in `scratch` when it surely fits there (three bytes per unit and the NUL), in
// one pass and without allocating; otherwise, and for a null `scratch`, in `arena`.
char* jie_get_string(JNIEnv* env, jstring string, JieScratch* scratch, AceAttach* arena);
// A new Java string; null for null.
jstring jie_new_string(JNIEnv* env, const char* text);
// One arena string per element (null for null elements); a null array: count 0 and null.
char** jie_get_strings(JNIEnv* env, jobjectArray array, int* count, AceAttach* arena);
// A new String[count]; null for a count of 0 or less or null texts.
jobjectArray jie_new_strings(JNIEnv* env, int count, const char* const* texts);
// Arena copies; a null array gives null and leaves `*count` alone. Booleans as 1 and 0.
int* jie_get_int_arr(JNIEnv* env, jintArray array, int* count, AceAttach* arena);
int* jie_get_bool_arr(JNIEnv* env, jbooleanArray array, int* count, AceAttach* arena);
// A new int[count]; null for a count of 0 or less or null values.
jintArray jie_new_integers(JNIEnv* env, int count, const int* values);
// The constant's name() in `arena`; null for null or when Java fails.
char* jie_get_enum_string(JNIEnv* env, jobject constant, AceAttach* arena);
// The constant of the enum class `class_name` ("com/quorvent/jie/DastSession$Mode") named
// `name` in upper case; null, with nothing pending, when there is none.
jobject jie_enum_from_string(JNIEnv* env, const char* class_name, const char* name);
// Deletes a global reference; without an environment it says so and leaves it.
void jie_delete_global_ref(JNIEnv* env, jobject global);

// Appends the pending exception's "class: message\n" (or "class\n") to `text`: 1, 0 when none
// is pending, -1 when its class cannot be examined. The exception is pending again afterwards.
int jie_print_exception(JNIEnv* env, AceString* text);
// The same, then "Stack trace:\n" and one line per frame.
int jie_print_exception_trace(JNIEnv* env, AceString* text);

// The persisted form of `object` (version stamp, magic, blocks) as a new byte[]; null when
// the object cannot be measured or saved, or is too large for a Java array.
[[nodiscard]] jbyteArray wrap_to_buffer(JNIEnv* env, const AceWrap* object);

// The empty object that a byte array is read into. Types without a default constructor
// specialise it.
template <class T>
struct JieEmpty {
  static T* make() { return new T(); }
};

// A new kernel object read from the bytes of a persisted object of type T; null for a null
// array or bytes that are not such an object.
template <class T>
[[nodiscard]] T* buffer_to_wrap(JNIEnv* env, jbyteArray array) {
  if (!array) return nullptr;
  std::unique_ptr<T> object(JieEmpty<T>::make());
  jsize length = env->GetArrayLength(array);
  jbyte* bytes = env->GetByteArrayElements(array, nullptr);
  if (!bytes) return nullptr;
  int rc;
  try {
    // An empty array must not read as "up to the NUL".
    rc = length > 0 ? object->read_with_magic(bytes, length) : -1;
  } catch (const AceException&) {
    rc = -1;  // damaged content
  } catch (...) {
    env->ReleaseByteArrayElements(array, bytes, JNI_ABORT);
    throw;
  }
  env->ReleaseByteArrayElements(array, bytes, JNI_ABORT);
  return rc < 0 ? nullptr : object.release();
}
