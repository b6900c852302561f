#include "kernel/ace/ace_managed.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "testing/temp_dir.h"

namespace {

std::string str(const char* s) {
  return s ? s : "(null)";
}

// Runs in `dir` for the life of the object.
class InDirectory {
 public:
  explicit InDirectory(const std::filesystem::path& dir)
      : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~InDirectory() { std::filesystem::current_path(previous_); }

 private:
  std::filesystem::path previous_;
};

}  // namespace

// A host's name passes through when the file opens, wherever it lies; a name the kernel read
// from a template stays inside the working folder, and the refusal says why.
TEST(AceManagedFiles, PassThroughAnswersTheHostAndConfinesTemplateNames) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "res");
  std::ofstream(dir.file("res/list.txt")) << "x";
  std::ofstream(dir.file("secret.txt")) << "x";
  std::filesystem::create_symlink(dir.file("secret.txt"), dir.file("res/link.txt"));
  InDirectory here(dir.path() / "res");

  AceManagedFiles files;
  EXPECT_TRUE(files.pass_through());
  const std::string absolute = dir.file("secret.txt");
  struct Case {
    const char* name;
    const char* host;       // get_file
    const char* template_;  // get_template_file
    bool refused;           // by the template rule, with its reason
  };
  const Case cases[] = {{"list.txt", "list.txt", "list.txt", false},
                        {"link.txt", "link.txt", "link.txt", false},
                        {"missing.txt", "(null)", "(null)", false},
                        {"../secret.txt", "../secret.txt", "(null)", true},
                        {"./../secret.txt", "./../secret.txt", "(null)", true},
                        {"a/../../secret.txt", "(null)", "(null)", true},  // no folder a
                        {"res/../list.txt", "(null)", "(null)", true},
                        {"..", "(null)", "(null)", true},  // a folder does not open as a file
                        {absolute.c_str(), absolute.c_str(), "(null)", true},
                        {"", "(null)", "(null)", false},
                        {nullptr, "(null)", "(null)", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(str(files.get_file(c.name)), c.host) << str(c.name);
    const char* why = "unset";
    EXPECT_EQ(str(files.get_template_file(c.name, &why)), c.template_) << str(c.name);
    if (c.refused) {
      EXPECT_NE(str(why).find("stays inside the working folder"), std::string::npos) << str(c.name);
    } else {
      EXPECT_EQ(why, nullptr) << str(c.name);
    }
  }

  // With a root, relative names are resolved inside it wherever the process runs.
  files.set_root(dir.path().c_str());
  EXPECT_EQ(str(files.get_file("res/list.txt")), dir.file("res/list.txt"));
  EXPECT_EQ(files.get_file("list.txt"), nullptr);
  EXPECT_EQ(files.get_template_file("res/../secret.txt", nullptr), nullptr);

  // The setting lets template names out too.
  files.set_allow_outside_root(1);
  EXPECT_EQ(str(files.get_template_file(absolute.c_str(), nullptr)), absolute);
  EXPECT_EQ(str(files.get_template_file("res/../secret.txt", nullptr)),
            dir.file("res/../secret.txt"));
}

TEST(AceManagedFiles, RegistrationEndsPassThrough) {
  TempDir dir;
  std::ofstream(dir.file("real.txt")) << "x";
  InDirectory here(dir.path());
  AceManagedFiles files;
  EXPECT_EQ(str(files.get_file("real.txt")), "real.txt");
  files.end_pass_through();
  EXPECT_EQ(files.add_file("/data/one.txt", "one"), 1);
  EXPECT_EQ(files.add_file("/data/two.txt", "two"), 2);
  // A later registration replaces the path; the count stays.
  EXPECT_EQ(files.add_file("/data/one-again.txt", "one"), 2);
  EXPECT_EQ(str(files.get_file("one")), "/data/one-again.txt");
  EXPECT_EQ(str(files.get_file("two")), "/data/two.txt");
  // An existing but unregistered file is not found any more.
  EXPECT_EQ(files.get_file("real.txt"), nullptr);
  struct Bad {
    const char* path;
    const char* name;
  };
  const Bad bad[] = {{"", "x"}, {"p", ""}, {nullptr, "x"}, {"p", nullptr}};
  for (const auto& b : bad) EXPECT_EQ(files.add_file(b.path, b.name), -1);
  EXPECT_EQ(files.count(), 2);
}

// The process-wide registry: a failed registration still ends pass-through.
TEST(AceManagedFiles, ProcessWideRegistry) {
  TempDir dir;
  std::ofstream(dir.file("real.txt")) << "x";
  InDirectory here(dir.path());
  ASSERT_TRUE(AceManagedFiles::instance().pass_through());
  EXPECT_EQ(str(ace_get_managed_file("real.txt")), "real.txt");
  EXPECT_EQ(ace_add_managed_file("", "name"), -1);
  EXPECT_FALSE(AceManagedFiles::instance().pass_through());
  EXPECT_EQ(ace_get_managed_file("real.txt"), nullptr);
  EXPECT_EQ(ace_add_managed_file("/somewhere/real.txt", "real.txt"), 1);
  EXPECT_EQ(str(ace_get_managed_file("real.txt")), "/somewhere/real.txt");
  EXPECT_EQ(ace_get_managed_file(""), nullptr);
}
