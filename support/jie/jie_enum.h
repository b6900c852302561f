#pragma once
// Java enums whose constants carry a kernel value in their int field `cEnum`. One static
// descriptor per enum class; the field is looked up on first use and kept.

#include <jni.h>

// Throws: `get` for a missing enum class or field (see there).
class JieEnumToEnum {
 public:
  constexpr JieEnumToEnum(const char* class_name, const char* field_name = "cEnum")
      : class_name(class_name), field_name(field_name) {}

  // The constant's value; -1 for null. Throws AceException "Enum class not found" or "Enum
  // field not found"; the next call then tries again.
  int get(JNIEnv* env, jobject constant);
  // Looks the class and the field up and keeps the field identifier.
  void init(JNIEnv* env);

  const char* class_name;
  const char* field_name;
  jfieldID field_id = nullptr;
};

extern JieEnumToEnum DastBase$Memory_enum2enum;
extern JieEnumToEnum DastSession$Mode_enum2enum;
extern JieEnumToEnum DastSession$AliasDisplay_enum2enum;
extern JieEnumToEnum TeraEval$Algo_enum2enum;
extern JieEnumToEnum TeraEval$Model_enum2enum;
