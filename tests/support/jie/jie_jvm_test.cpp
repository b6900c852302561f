// Finding and opening the VM library, against stand-in libraries that create no VM: each
// answers JNI_CreateJavaVM with its own code and accepts JNI versions up to its own limit.
#include "support/jie/jie_jvm.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "testing/capture_reporter.h"

namespace {

const std::string kHomes = PL_FAKE_HOMES;

struct Outcome {
  int code;
  int version;  // what the stand-in was created with
  std::string lines;
};

// Reads the version a stand-in recorded; it is already open, so no new library is loaded.
int created_version(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (!handle) return -1;
  auto* version = static_cast<int*>(dlsym(handle, "fake_jvm_created_version"));
  int value = version ? *version : -1;
  dlclose(handle);
  return value;
}

Outcome create_with_home(const char* home) {
  if (home)
    setenv("JAVA_HOME", home, 1);
  else
    unsetenv("JAVA_HOME");
  JavaVMInitArgs args{};
  JavaVM* vm = nullptr;
  JNIEnv* env = nullptr;
  CaptureReporter reporter;
  int code = pl_create_jvm(&args, &vm, &env, &reporter);
  return {code, args.version, reporter.all()};
}

TEST(PlCreateJvm, TriesTheLocationsUnderJavaHomeInOrder) {
  struct Case {
    std::string home;
    int code;
    const char* line;
  };
  const Case cases[] = {
      {kHomes + "/full", -101,
       "Using JNI_VERSION_1_6 for Java scripting\n"},  // lib/amd64/server first
      {kHomes + "/server", -104, "Using JNI_VERSION_1_4 for Java scripting\n"},  // only lib/server
      {kHomes + "/old", -105, "Using JNI_VERSION_1_2 for Java scripting\n"},
  };
  for (const Case& c : cases) {
    Outcome o = create_with_home(c.home.c_str());
    EXPECT_EQ(o.code, c.code) << c.home;
    EXPECT_EQ(o.lines, c.line) << c.home;
  }
  // The version accepted is the one the VM was created with.
  EXPECT_EQ(created_version(kHomes + "/server/lib/server/libjvm.so"), JNI_VERSION_1_4);
  EXPECT_EQ(created_version(kHomes + "/old/lib/server/libjvm.so"), JNI_VERSION_1_2);
}

TEST(PlCreateJvm, EmptyOrMissingJavaHomeUsesOnlyTheSearchPath) {
  // A library named libjvm.so already in the process is what the search path gives.
  const std::string standin = kHomes + "/default/libjvm.so";
  void* handle = dlopen(standin.c_str(), RTLD_LAZY | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  // JAVA_HOME="" must not be taken as the current directory or "/".
  const char* homes[] = {"", nullptr};
  for (const char* home : homes) {
    Outcome o = create_with_home(home);
    EXPECT_EQ(o.code, -108) << (home ? "empty" : "unset");
    EXPECT_EQ(o.lines, "Using JNI_VERSION_1_6 for Java scripting\n");
  }
}

TEST(PlCreateJvm, Failures) {
  struct Case {
    std::string library;
    const char* cond;
  };
  const Case cases[] = {
      {kHomes + "/missing/libjvm.so",
       "Java library 'libjvm.so' not available. Java Scripting not possible"},
      {kHomes + "/nosym/lib/server/libjvm.so",
       "Needed Java Environment functions not available. Java Scripting not possible"},
      {kHomes + "/none/lib/server/libjvm.so",
       "PellimarJavaScripting constructor. No compatible Java Virtual Machine found"},
  };
  for (const Case& c : cases) {
    JavaVMInitArgs args{};
    JavaVM* vm = nullptr;
    JNIEnv* env = nullptr;
    CaptureReporter reporter;
    try {
      (void)pl_create_jvm(&args, &vm, &env, &reporter, c.library.c_str());
      ADD_FAILURE() << c.library;
    } catch (const AceException& e) {
      EXPECT_STREQ(e.cond, c.cond);
      EXPECT_EQ(e.dyn_cond, nullptr);
    }
    EXPECT_EQ(reporter.all(), "") << c.library;
  }
}

TEST(PlCreateJvm, ExplicitLibraryIgnoresJavaHome) {
  setenv("JAVA_HOME", (kHomes + "/full").c_str(), 1);
  JavaVMInitArgs args{};
  JavaVM* vm = nullptr;
  JNIEnv* env = nullptr;
  std::string library = kHomes + "/server/lib/server/libjvm.so";
  EXPECT_EQ(pl_create_jvm(&args, &vm, &env, nullptr, library.c_str()), -104);
  EXPECT_EQ(args.version, JNI_VERSION_1_4);
}

}  // namespace
