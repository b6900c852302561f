// The alias reader over a Java array of JieAlias.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jie_vm.h"
#include "kernel/ace/ace_exception.h"
#include "support/jie/jie_alias_reader.h"
#include "testing/succeeded.h"

namespace {

struct Alias {
  const char* to;
  const char* from;
  int8_t penalty;
};

jobjectArray alias_array(JNIEnv* env, const std::vector<Alias>& aliases, int null_at = -1) {
  jclass cls = env->FindClass("com/quorvent/jie/JieAlias");
  jmethodID init = env->GetMethodID(cls, "<init>", "(Ljava/lang/String;Ljava/lang/String;B)V");
  jobjectArray array = env->NewObjectArray(static_cast<jsize>(aliases.size()), cls, nullptr);
  for (size_t i = 0; i < aliases.size(); ++i) {
    if (static_cast<int>(i) == null_at) continue;
    jstring to = aliases[i].to ? env->NewStringUTF(aliases[i].to) : nullptr;
    jstring from = aliases[i].from ? env->NewStringUTF(aliases[i].from) : nullptr;
    jobject alias = env->NewObject(cls, init, to, from, static_cast<jbyte>(aliases[i].penalty));
    env->SetObjectArrayElement(array, static_cast<jsize>(i), alias);
    env->DeleteLocalRef(alias);
    if (to) env->DeleteLocalRef(to);
    if (from) env->DeleteLocalRef(from);
  }
  env->DeleteLocalRef(cls);
  return array;
}

TEST(JieAliasReaderVm, ServesEveryAliasInOrderAndRewinds) {
  JNIEnv* env = jie_test_env;
  const std::vector<Alias> aliases = {
      {"strasse", "str", -1}, {"platz", nullptr, 127}, {nullptr, "weg", -128}};
  jobjectArray array = alias_array(env, aliases);
  JieAliasReader reader(env, array);
  // The copies do not depend on the array any more.
  env->SetObjectArrayElement(array, 0, nullptr);
  env->DeleteLocalRef(array);
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t i = 0; i < aliases.size(); ++i) {
      const char* to = "x";
      const char* from = "x";
      int penalty = 0;
      int64_t index = -1;
      ASSERT_EQ(reader.read_entry(&to, &from, &penalty, &index), 1);
      EXPECT_EQ(to ? std::string(to) : "<null>", aliases[i].to ? aliases[i].to : "<null>");
      EXPECT_EQ(from ? std::string(from) : "<null>", aliases[i].from ? aliases[i].from : "<null>");
      EXPECT_EQ(penalty, aliases[i].penalty);
      EXPECT_EQ(index, static_cast<int64_t>(i));
    }
    const char* to = "untouched";
    EXPECT_EQ(reader.read_entry(&to, nullptr, nullptr, nullptr), 0);
    EXPECT_STREQ(to, "untouched");
    EXPECT_EQ(reader.rewind(), 0);
  }
  // Without penalty and index pointers the position still advances.
  const char* to;
  const char* from;
  EXPECT_SETUP(reader.read_entry(&to, &from, nullptr, nullptr));
  int64_t index = -1;
  EXPECT_SETUP(reader.read_entry(&to, &from, nullptr, &index));
  EXPECT_EQ(index, 1);
}

TEST(JieAliasReaderVm, EmptyArrayAndNullElements) {
  JNIEnv* env = jie_test_env;
  jobjectArray empty = alias_array(env, {});
  JieAliasReader reader(env, empty);
  const char* to;
  const char* from;
  EXPECT_EQ(reader.read_entry(&to, &from, nullptr, nullptr), 0);
  env->DeleteLocalRef(empty);

  jobjectArray holed = alias_array(env, {{"a", "b", 1}, {"c", "d", 2}}, /*null_at=*/1);
  try {
    JieAliasReader broken(env, holed);
    ADD_FAILURE();
  } catch (const AceException& e) {
    AceAttach arena;
    EXPECT_STREQ(e.what(&arena), "Null element in alias array: Index 1");
  }
  EXPECT_EQ(take_exception(env), "");
  env->DeleteLocalRef(holed);
  EXPECT_THROW(JieAliasReader(env, nullptr), AceNullpointerException);
}

}  // namespace
