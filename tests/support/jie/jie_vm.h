#pragma once
// The Java VM of the tests that run inside one (one VM per process), the test kernel types
// behind the Java classes of com/quorvent/jie/test/JieTestTypes, and helpers.

#include <jni.h>

#include <string>
#include <vector>

#include "support/jie/jie_wrap.h"

extern JavaVM* jie_test_vm;
extern JNIEnv* jie_test_env;
// What pl_create_jvm reported when the VM was made.
extern std::string jie_test_vm_lines;

// Kernel stand-ins that record their deletion.
struct TestMap {
  explicit TestMap(int id) : id(id) {}
  ~TestMap() { deleted.push_back(id); }
  int id;
  static inline std::vector<int> deleted;
};
struct TestWord {
  TestWord(TestMap* map, int id) : map(map), id(id) {}
  ~TestWord() { deleted.push_back(id); }
  TestMap* map;
  int id;
  static inline std::vector<int> deleted;
};

template <>
struct JieClass<TestMap> {
  static constexpr const char* name = "Map";
  static constexpr const char* path = "com/quorvent/jie/test/JieTestTypes$Map";
  static void remove(TestMap* object) { delete object; }
};
template <>
struct JieClass<TestWord> {
  static constexpr const char* name = "Word";
  static constexpr const char* path = "com/quorvent/jie/test/JieTestTypes$Word";
  static void remove(TestWord* object) { delete object; }
};

// The pending Java exception as "class: message" (its binary class name), cleared; "" when
// none is pending.
std::string take_exception(JNIEnv* env);
