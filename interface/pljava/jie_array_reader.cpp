#include "interface/pljava/jie_array_reader.h"

#include "support/jie/jie_string.h"

JieArrayReader::JieArrayReader(JNIEnv* env, AceAttach* arena, jobjectArray array)
    : env_(env), arena_(arena), array_(array), length_(array ? env->GetArrayLength(array) : 0) {}

int JieArrayReader::get_line(const char** string, uint32_t* info, long long* position) {
  if (position_ >= length_) return 0;
  int i = position_++;
  auto element = static_cast<jstring>(env_->GetObjectArrayElement(array_, i));
  *string = jie_get_string(env_, element, arena_);
  if (element) env_->DeleteLocalRef(element);
  if (info) *info = static_cast<uint32_t>(i);
  if (position) *position = i;
  return 1;
}

int JieArrayReader::rewind() {
  position_ = 0;
  return 0;
}
