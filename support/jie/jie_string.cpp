#include "support/jie/jie_string.h"

#include <cctype>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "kernel/ace/ace_file.h"
#include "kernel/ace/ace_reporter.h"
#include "kernel/ace/ace_string.h"
#include "support/jie/jie_limits.h"
#include "support/jie/jie_thrown.h"

namespace {

// A string the kernel's NUL-ended UTF-8 cannot carry whole: refused, never changed.
[[noreturn]] void jie_refuse_unit(uint16_t unit, int64_t at) {
  const char* what = unit == 0        ? "U+0000"
                     : unit <= 0xDBFF ? "a lone high surrogate"
                                      : "a lone low surrogate";
  throw AceException(kJieBadArgument, "a string holds %s at index %lld", what,
                     static_cast<long long>(at));
}
[[noreturn]] void jie_refuse_string(const uint16_t* units, int64_t at) {
  jie_refuse_unit(units[at], at);
}

inline void put(char* out, int64_t& n, unsigned value) {
  if (out) out[n] = static_cast<char>(value);
  ++n;
}

inline void put(uint16_t* out, int64_t& n, unsigned value) {
  if (out) out[n] = static_cast<uint16_t>(value);
  ++n;
}

}  // namespace

int64_t jie_utf16_to_utf8(const uint16_t* units, int64_t n, char* out) {
  int64_t written = 0;
  for (int64_t i = 0; i < n; ++i) {
    unsigned u = units[i];
    if (u == 0) return -1 - i;
    if (u < 0x80) {
      put(out, written, u);
    } else if (u < 0x800) {
      put(out, written, 0xC0 | (u >> 6));
      put(out, written, 0x80 | (u & 0x3F));
    } else if (u >= 0xD800 && u <= 0xDBFF) {
      unsigned w = i + 1 < n ? units[i + 1] : 0;
      if (w < 0xDC00 || w > 0xDFFF) return -1 - i;
      unsigned v = 0x10000 + ((u - 0xD800) << 10) + (w - 0xDC00);
      put(out, written, 0xF0 | (v >> 18));
      put(out, written, 0x80 | ((v >> 12) & 0x3F));
      put(out, written, 0x80 | ((v >> 6) & 0x3F));
      put(out, written, 0x80 | (v & 0x3F));
      ++i;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return -1 - i;
    } else {
      put(out, written, 0xE0 | (u >> 12));
      put(out, written, 0x80 | ((u >> 6) & 0x3F));
      put(out, written, 0x80 | (u & 0x3F));
    }
  }
  return written;
}

int64_t jie_utf8_to_utf16(const char* text, uint16_t* out) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  int64_t written = 0;
  while (*p) {
    unsigned b = *p;
    int follow;
    unsigned value;
    if (b < 0x80) {
      follow = 0;
      value = b;
    } else if ((b & 0xE0) == 0xC0) {
      follow = 1;
      value = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      follow = 2;
      value = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      follow = 3;
      value = b & 0x07;
    } else {
      ++p;  // a stray continuation byte or 0xF8..0xFF
      continue;
    }
    for (int k = 1; k <= follow; ++k) {
      if (!p[k]) return written;  // cut short by the end of the text
      value = (value << 6) | (p[k] & 0x3F);
    }
    p += follow + 1;
    if (value < 0x10000) {
      put(out, written, value);
    } else {
      put(out, written, 0xD800 | (((value - 0x10000) >> 10) & 0x3FF));
      put(out, written, 0xDC00 | (value & 0x3FF));
    }
  }
  return written;
}

char* jie_get_string(JNIEnv* env, jstring string, AceAttach* arena) {
  return jie_get_string(env, string, nullptr, arena);
}

char* jie_get_string(JNIEnv* env, jstring string, JieScratch* scratch, AceAttach* arena) {
  if (!string) return nullptr;
  jsize n = env->GetStringLength(string);
  // Short strings are copied into a stack buffer: the VM keeps most strings in one byte per
  // character, so handing out its UTF-16 units would cost it an allocation per call.
  constexpr jsize kShort = 256;
  if (n <= kShort) {
    jchar buffer[kShort];
    env->GetStringRegion(string, 0, n, buffer);  // the whole string: cannot fail
    const uint16_t* u = reinterpret_cast<const uint16_t*>(buffer);
    // No unit takes more than three bytes (a pair takes four for two).
    if (scratch && scratch->end - scratch->next >= 3 * static_cast<int64_t>(n) + 1) {
      char* out = scratch->next;
      int64_t bytes = jie_utf16_to_utf8(u, n, out);
      if (bytes < 0) jie_refuse_string(u, -1 - bytes);
      out[bytes] = '\0';
      scratch->next += bytes + 1;
      return out;
    }
    int64_t bytes = jie_utf16_to_utf8(u, n, nullptr);
    if (bytes < 0) jie_refuse_string(u, -1 - bytes);
    char* out = static_cast<char*>(arena->alloc(bytes + 1));
    jie_utf16_to_utf8(u, n, out);
    out[bytes] = '\0';
    return out;
  }
  const jchar* units = env->GetStringChars(string, nullptr);
  if (!units) return nullptr;
  const uint16_t* u = reinterpret_cast<const uint16_t*>(units);
  int64_t bytes = jie_utf16_to_utf8(u, n, nullptr);
  if (bytes < 0) {
    uint16_t unit = u[-1 - bytes];
    env->ReleaseStringChars(string, units);
    jie_refuse_unit(unit, -1 - bytes);
  }
  char* out;
  try {
    out = static_cast<char*>(arena->alloc(bytes + 1));
  } catch (...) {
    env->ReleaseStringChars(string, units);
    throw;
  }
  jie_utf16_to_utf8(u, n, out);
  out[bytes] = '\0';
  env->ReleaseStringChars(string, units);
  return out;
}

jstring jie_new_string(JNIEnv* env, const char* text) {
  if (!text) return nullptr;
  // Bytes 1..0x7F read the same in the VM's modified UTF-8: such a text, the common one, goes
  // to the VM as it stands, which builds its one-byte string without a UTF-16 copy.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (*p && *p < 0x80) ++p;
  if (!*p) return env->NewStringUTF(text);
  // A text of up to 256 bytes has at most as many units: converted in one pass.
  constexpr int64_t kShort = 256;
  if (std::strlen(text) <= static_cast<size_t>(kShort)) {
    uint16_t buffer[kShort];
    int64_t n = jie_utf8_to_utf16(text, buffer);
    return env->NewString(reinterpret_cast<const jchar*>(buffer), static_cast<jsize>(n));
  }
  int64_t n = jie_utf8_to_utf16(text, nullptr);
  if (n > INT32_MAX) return nullptr;
  std::vector<uint16_t> units(static_cast<size_t>(n));
  jie_utf8_to_utf16(text, units.data());
  return env->NewString(reinterpret_cast<const jchar*>(units.data()), static_cast<jsize>(n));
}

char** jie_get_strings(JNIEnv* env, jobjectArray array, int* count, AceAttach* arena) {
  if (!array) {
    *count = 0;
    return nullptr;
  }
  jsize n = env->GetArrayLength(array);
  *count = n;
  char** out = arena->calloc_array<char*>(n > 0 ? n : 1);
  for (jsize i = 0; i < n; ++i) {
    jstring element = static_cast<jstring>(env->GetObjectArrayElement(array, i));
    out[i] = jie_get_string(env, element, arena);
    if (element) env->DeleteLocalRef(element);
  }
  return out;
}

jobjectArray jie_new_strings(JNIEnv* env, int count, const char* const* texts) {
  if (count <= 0 || !texts) return nullptr;
  // Looked up once: a class lookup costs more than the strings of a short array.
  static const jclass string_class = [env] {
    jclass local = env->FindClass("java/lang/String");
    if (!local) return jclass(nullptr);
    auto global = static_cast<jclass>(env->NewGlobalRef(local));
    env->DeleteLocalRef(local);
    return global;
  }();
  if (!string_class) return nullptr;
  jobjectArray array = env->NewObjectArray(count, string_class, nullptr);
  if (!array) return nullptr;
  for (int i = 0; i < count; ++i) {
    jstring element = jie_new_string(env, texts[i]);
    if (env->ExceptionCheck()) {
      env->DeleteLocalRef(array);
      return nullptr;
    }
    env->SetObjectArrayElement(array, i, element);
    if (element) env->DeleteLocalRef(element);
  }
  return array;
}

int* jie_get_int_arr(JNIEnv* env, jintArray array, int* count, AceAttach* arena) {
  if (!array) return nullptr;
  jsize n = env->GetArrayLength(array);
  *count = n;
  int* out = arena->alloc_array<int>(n > 0 ? n : 1);
  jint* values = env->GetIntArrayElements(array, nullptr);
  if (!values) return nullptr;
  for (jsize i = 0; i < n; ++i) out[i] = values[i];
  env->ReleaseIntArrayElements(array, values, JNI_ABORT);
  return out;
}

int* jie_get_bool_arr(JNIEnv* env, jbooleanArray array, int* count, AceAttach* arena) {
  if (!array) return nullptr;
  jsize n = env->GetArrayLength(array);
  *count = n;
  int* out = arena->alloc_array<int>(n > 0 ? n : 1);
  jboolean* values = env->GetBooleanArrayElements(array, nullptr);
  if (!values) return nullptr;
  for (jsize i = 0; i < n; ++i) out[i] = values[i] ? 1 : 0;
  env->ReleaseBooleanArrayElements(array, values, JNI_ABORT);
  return out;
}

jintArray jie_new_integers(JNIEnv* env, int count, const int* values) {
  if (count <= 0 || !values) return nullptr;
  jintArray array = env->NewIntArray(count);
  if (!array) return nullptr;
  env->SetIntArrayRegion(array, 0, count, reinterpret_cast<const jint*>(values));
  return array;
}

char* jie_get_enum_string(JNIEnv* env, jobject constant, AceAttach* arena) {
  if (!constant) return nullptr;
  // Looked up once: the class lookup costs microseconds, and a multi-field query reads one
  // constant per field. java/lang/Enum is never unloaded, so the id stays valid.
  static jmethodID cached = nullptr;
  jmethodID name = __atomic_load_n(&cached, __ATOMIC_ACQUIRE);
  if (!name) {
    jclass enum_class = env->FindClass("java/lang/Enum");
    if (!enum_class) {
      env->ExceptionClear();
      return nullptr;
    }
    name = env->GetMethodID(enum_class, "name", "()Ljava/lang/String;");
    env->DeleteLocalRef(enum_class);
    if (!name) {
      env->ExceptionClear();
      return nullptr;
    }
    __atomic_store_n(&cached, name, __ATOMIC_RELEASE);
  }
  jstring text = static_cast<jstring>(env->CallObjectMethod(constant, name));
  if (jie_log_thrown(env, "Enum.name() raised an exception")) {
    if (text) env->DeleteLocalRef(text);
    return nullptr;
  }
  char* out = jie_get_string(env, text, arena);
  if (text) env->DeleteLocalRef(text);
  return out;
}

namespace {

// Constants found once, held as global references: a class lookup and valueOf cost microseconds,
// and a status read asks for one per field. The enums of the package are never unloaded while
// the library runs, and their constants are few.
struct EnumConstant {
  std::string key;  // class name, NUL, constant name
  jobject constant;
};
std::mutex enum_mutex;
std::vector<EnumConstant> enum_constants;

jobject find_enum_constant(JNIEnv* env, const char* class_name, const std::string& upper) {
  jclass cls = env->FindClass(class_name);
  if (!cls) {
    env->ExceptionClear();
    return nullptr;
  }
  std::string signature = std::string("(Ljava/lang/String;)L") + class_name + ";";
  jmethodID value_of = env->GetStaticMethodID(cls, "valueOf", signature.c_str());
  if (!value_of) {
    env->ExceptionClear();
    env->DeleteLocalRef(cls);
    return nullptr;
  }
  jstring text = jie_new_string(env, upper.c_str());
  jobject constant = nullptr;
  if (text) {
    jvalue arg;
    arg.l = text;
    constant = env->CallStaticObjectMethodA(cls, value_of, &arg);
  }
  if (env->ExceptionCheck()) {
    env->ExceptionClear();  // no constant of that name
    constant = nullptr;
  }
  if (text) env->DeleteLocalRef(text);
  env->DeleteLocalRef(cls);
  return constant;
}

}  // namespace

jobject jie_enum_from_string(JNIEnv* env, const char* class_name, const char* name) {
  if (!class_name || !name || !*name) return nullptr;
  std::string upper(name);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string key = std::string(class_name) + '\0' + upper;
  {
    std::lock_guard<std::mutex> lock(enum_mutex);
    for (const EnumConstant& e : enum_constants)
      if (e.key == key) return env->NewLocalRef(e.constant);
  }
  jobject constant = find_enum_constant(env, class_name, upper);
  if (!constant) return nullptr;
  jobject global = env->NewGlobalRef(constant);
  if (global) {
    std::lock_guard<std::mutex> lock(enum_mutex);
    enum_constants.push_back({std::move(key), global});
  }
  return constant;
}

void jie_delete_global_ref(JNIEnv* env, jobject global) {
  if (!global) return;
  if (!env) {
    AceReporter::use_default()->print(
        "Global reference is existing, but Java environment is not. Cannot remove reference.\n");
    return;
  }
  env->DeleteGlobalRef(global);
}

namespace {

// Appends the text of a Java string (modified UTF-8 of the VM), "null" for none.
void append_java_string(JNIEnv* env, jstring string, AceString* text) {
  if (!string) return;
  const char* chars = env->GetStringUTFChars(string, nullptr);
  if (chars) {
    text->append(chars);
    env->ReleaseStringUTFChars(string, chars);
  }
}

// Calls a no-argument method returning an object; null, with nothing pending, when it fails.
jobject call_object(JNIEnv* env, jobject target, jclass cls, const char* name,
                    const char* signature) {
  jmethodID method = env->GetMethodID(cls, name, signature);
  if (!method) {
    env->ExceptionClear();
    return nullptr;
  }
  jobject result = env->CallObjectMethod(target, method);
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    if (result) env->DeleteLocalRef(result);
    return nullptr;
  }
  return result;
}

// The pending exception is taken and cleared while it is examined (JNI allows almost no call
// while one is pending) and thrown again before returning.
int describe_pending(JNIEnv* env, AceString* text, bool with_trace) {
  jthrowable thrown = env->ExceptionOccurred();
  if (!thrown) return 0;
  env->ExceptionClear();
  int rc = -1;
  jclass thrown_class = env->GetObjectClass(thrown);
  jclass class_class = env->FindClass("java/lang/Class");
  if (!class_class) env->ExceptionClear();
  if (thrown_class && class_class) {
    jstring name = static_cast<jstring>(
        call_object(env, thrown_class, class_class, "getName", "()Ljava/lang/String;"));
    jstring message = static_cast<jstring>(
        call_object(env, thrown, thrown_class, "getMessage", "()Ljava/lang/String;"));
    append_java_string(env, name, text);
    if (message) {
      text->append(": ");
      append_java_string(env, message, text);
    }
    text->append('\n');
    if (name) env->DeleteLocalRef(name);
    if (message) env->DeleteLocalRef(message);
    if (with_trace) {
      text->append("Stack trace:\n");
      jobjectArray frames = static_cast<jobjectArray>(call_object(
          env, thrown, thrown_class, "getStackTrace", "()[Ljava/lang/StackTraceElement;"));
      jclass frame_class = env->FindClass("java/lang/StackTraceElement");
      if (!frame_class) env->ExceptionClear();
      if (frames && frame_class) {
        jsize n = env->GetArrayLength(frames);
        for (jsize i = 0; i < n; ++i) {
          jobject frame = env->GetObjectArrayElement(frames, i);
          jstring line = static_cast<jstring>(
              call_object(env, frame, frame_class, "toString", "()Ljava/lang/String;"));
          append_java_string(env, line, text);
          text->append('\n');
          if (line) env->DeleteLocalRef(line);
          if (frame) env->DeleteLocalRef(frame);
        }
      }
      if (frames) env->DeleteLocalRef(frames);
      if (frame_class) env->DeleteLocalRef(frame_class);
    }
    rc = 1;
  }
  if (thrown_class) env->DeleteLocalRef(thrown_class);
  if (class_class) env->DeleteLocalRef(class_class);
  env->Throw(thrown);
  env->DeleteLocalRef(thrown);
  return rc;
}

}  // namespace

int jie_print_exception(JNIEnv* env, AceString* text) {
  return describe_pending(env, text, false);
}

int jie_print_exception_trace(JNIEnv* env, AceString* text) {
  return describe_pending(env, text, true);
}

jbyteArray wrap_to_buffer(JNIEnv* env, const AceWrap* object) {
  if (!object) return nullptr;
  int64_t n = object->size();
  if (n < 0 || n > INT32_MAX) return nullptr;
  jbyteArray array = env->NewByteArray(static_cast<jsize>(n));
  if (!array) return nullptr;
  jbyte* bytes = env->GetByteArrayElements(array, nullptr);
  if (!bytes) {
    env->DeleteLocalRef(array);
    return nullptr;
  }
  int rc;
  try {
    AceFile file;
    file.init_write(bytes, n);
    rc = object->save_with_magic(&file);
  } catch (...) {
    env->ReleaseByteArrayElements(array, bytes, JNI_ABORT);
    env->DeleteLocalRef(array);
    throw;
  }
  // A failed save gives no array rather than a partly written one.
  env->ReleaseByteArrayElements(array, bytes, rc < 0 ? JNI_ABORT : 0);
  if (rc < 0) {
    env->DeleteLocalRef(array);
    return nullptr;
  }
  return array;
}
