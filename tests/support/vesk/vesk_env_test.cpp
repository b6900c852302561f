#include "support/vesk/vesk_env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_exception.h"
#include "testing/temp_dir.h"

TEST(VeskEnv, GetSetUnset) {
  AceAttach arena;
  EXPECT_EQ(vesk_setenv("VESK_T_PLAIN", "v1", 1), 0);
  EXPECT_STREQ(vesk_getenv("VESK_T_PLAIN", &arena), "v1");
  EXPECT_EQ(vesk_setenv("VESK_T_PLAIN", "v2", 0), 0);
  EXPECT_STREQ(vesk_getenv("VESK_T_PLAIN", &arena), "v1") << "no overwrite";
  EXPECT_EQ(vesk_usetenv("VESK_T_PLAIN"), 0);
  EXPECT_EQ(vesk_getenv("VESK_T_PLAIN", &arena), nullptr);
}

TEST(VeskEnv, FileRule) {
  TempDir dir;
  std::string secret = dir.file("secret");
  std::ofstream(secret, std::ios::binary) << "s3cr3t line\n";
  std::string with_nul_path = dir.file("nul");
  std::ofstream(with_nul_path, std::ios::binary) << std::string("a\0b", 3);
  struct Case {
    const char* value;    // X, null for unset
    std::string file;     // X_FILE, "-" for unset
    const char* cond;     // expected exception condition, or null
    const char* message;  // its message with X for the variable
    std::optional<std::string> result;
  };
  const Case cases[] = {
      {"plain", "-", nullptr, nullptr, "plain"},
      {"", "-", nullptr, nullptr, ""},
      {nullptr, "-", nullptr, nullptr, std::nullopt},
      {"s3cr3t", "", "Cannot read environment variable",
       "Both X and X_FILE are set (but are exclusive)", std::nullopt},
      {"v", secret, "Cannot read environment variable",
       "Both X and X_FILE are set (but are exclusive)", std::nullopt},
      {nullptr, "", nullptr, nullptr, std::nullopt},
      {nullptr, secret, nullptr, nullptr, "s3cr3t line\n"},
      {nullptr, with_nul_path, nullptr, nullptr, std::string("a\0b", 3)},
      {nullptr, dir.file("missing"), "File does not exist",
       "File referenced by X_FILE does not exist", std::nullopt},
      {nullptr, dir.path().string(), "File cannot be opened",
       "File referenced by X_FILE could not be opened", std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string name = "VESK_T_RULE" + std::to_string(n++);
    std::string file_name = name + "_FILE";
    unsetenv(name.c_str());
    unsetenv(file_name.c_str());
    if (c.value) setenv(name.c_str(), c.value, 1);
    if (c.file != "-") setenv(file_name.c_str(), c.file.c_str(), 1);
    AceAttach arena;
    try {
      char* got = vesk_fileenv(name.c_str(), &arena);
      EXPECT_EQ(c.cond, nullptr) << name << ": no exception";
      if (!c.result) {
        EXPECT_EQ(got, nullptr) << name;
      } else {
        ASSERT_NE(got, nullptr) << name;
        EXPECT_EQ(std::string(got, c.result->size()), *c.result) << name;
        EXPECT_EQ(got[c.result->size()], '\0') << name;
      }
    } catch (const AceException& e) {
      ASSERT_NE(c.cond, nullptr) << name << ": " << e.cond;
      EXPECT_STREQ(e.cond, c.cond) << name;
      std::string expected = c.message;
      for (size_t at; (at = expected.find('X')) != std::string::npos;)
        expected.replace(at, 1, name);
      EXPECT_EQ(e.dyn_cond ? e.dyn_cond : "", expected) << name;
      // The value never shows in the failure.
      EXPECT_EQ(std::string(e.dyn_cond).find("s3cr3t"), std::string::npos);
    }
    unsetenv(name.c_str());
    unsetenv(file_name.c_str());
  }
}
