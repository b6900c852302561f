/*
 * Goes through a table of access directories and shared names and checks which ones
 * dast_shared_name_refusal turns down: null means the name may be used, otherwise the text
 * returned has to contain the expected word.
 */
#include "kernel/dast/build/dast_shared_name.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

// A ".." is refused even where it leads back inside, as in "/srv/bases/people/../people/shared",
// and also without a directory. Comparing prefixes would not do: "/srv/bases/peoplex/shared"
// starts with the directory's text but lies outside.
TEST(DastSharedName, InsideTheAccessDirectoryOnly) {
  // Relative names count from the working directory, so "shared" is inside here but outside
  // /srv/bases/people.
  const std::string here = std::filesystem::current_path().string();
  const std::string dir = "/srv/bases/people", slash = dir + "/";
  struct Case {
    const char* access_dir;
    std::string name;
    const char* why;  // nullptr: the name may be used
  } cases[] = {
      {dir.c_str(), dir + "/shared", nullptr},
      {dir.c_str(), dir + "/sub/shared", nullptr},
      {dir.c_str(), dir + "/./shared", nullptr},
      {slash.c_str(), dir + "/shared", nullptr},
      {dir.c_str(), dir + "/../people/shared", "climb"},
      {dir.c_str(), "../shared", "climb"},
      {dir.c_str(), dir, nullptr},  // the directory itself counts as inside
      {dir.c_str(), "/srv/bases/peoplex/shared", "outside"},
      {dir.c_str(), "/var/tmp/shared", "outside"},
      {dir.c_str(), "shared", "outside"},
      {here.c_str(), "shared", nullptr},
      {nullptr, "/var/tmp/shared", nullptr},
      {"", "shared", nullptr},
      {nullptr, "a/../b", "climb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.access_dir ? c.access_dir : "(none)") + std::string(" / ") + c.name);
    const char* why = dast_shared_name_refusal(c.access_dir, c.name.c_str());
    if (!c.why) {
      EXPECT_EQ(why, nullptr);
    } else {
      ASSERT_NE(why, nullptr);
      EXPECT_NE(std::string(why).find(c.why), std::string::npos) << why;
    }
  }
}

}  // namespace
