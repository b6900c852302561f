#pragma once
// Stand-ins for the script engines' alias generators and for a built-in generator, and scoped
// registrations of them, so that tests reach every path of the generator framework.
//
// `TestScriptGenerator::make` takes generate commands "test:split" and "test:split:serial":
// the generator offers every blank-separated word of a value as an alias, the k-th word with
// penalty k + the configured "-base" (default 1); the ":serial" form is not parallelizable.
// Every prototype notes its tag in `asked` when it is asked to make one.

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kernel/dast/alias/dast_alias_gen.h"
#include "testing/succeeded.h"

class TestScriptGenerator : public DastAliasScriptingGenerator {
 public:
  explicit TestScriptGenerator(std::string command = "", std::string tag = "",
                               std::vector<std::string>* asked = nullptr)
      : command_(std::move(command)), tag_(std::move(tag)), asked_(asked) {}

  std::unique_ptr<DastAliasGenerator> clone() const override {
    auto copy = std::make_unique<TestScriptGenerator>(command_, tag_, asked_);
    copy->base = base;
    copy->options = options;
    return copy;
  }

  int generate_aliases(const char* text, DastAliasResult* result, AceReporter*) override {
    ++generate_calls;
    int added = 0;
    int k = 0;
    for (const char* p = text; *p;) {
      while (*p == ' ') ++p;
      const char* start = p;
      while (*p && *p != ' ') ++p;
      if (p == start) break;
      char* word = malloc_string(p - start + 1);
      std::memcpy(word, start, static_cast<size_t>(p - start));
      word[p - start] = '\0';
      result->add_alias(word, base + k++);
      ++added;
    }
    return added;
  }

  // "-base N" sets the penalty of the first word; "-fail" makes configure fail.
  int configure(const char* text, AceReporter*) override {
    options = text ? text : "";
    if (options.find("-fail") != std::string::npos) return -1;
    size_t at = options.find("-base ");
    base = at == std::string::npos ? 1 : std::atoi(options.c_str() + at + 6);
    return 0;
  }

  bool is_parallelizable() const override {
    return command_.size() < 7 || command_.compare(command_.size() - 7, 7, ":serial") != 0;
  }
  int init() override { return 0; }

  std::unique_ptr<DastAliasScriptingGenerator> make(const char* configure_cmd,
                                                    const char* generate_cmd) override {
    if (asked_) asked_->push_back(tag_);
    (void)configure_cmd;
    if (!generate_cmd || (std::strcmp(generate_cmd, "test:split") != 0 &&
                          std::strcmp(generate_cmd, "test:split:serial") != 0))
      return nullptr;
    return std::make_unique<TestScriptGenerator>(generate_cmd, tag_, asked_);
  }

  const std::string& command() const { return command_; }

  int base = 1;
  std::string options;
  static inline std::atomic<int> generate_calls{0};

 private:
  std::string command_;
  std::string tag_;
  std::vector<std::string>* asked_;
};

// Registers a test prototype for the life of a scope.
class ScopedScriptFactory {
 public:
  explicit ScopedScriptFactory(int priority, std::string tag = "test",
                               std::vector<std::string>* asked = nullptr)
      : prototype_("", std::move(tag), asked) {
    factory_.prototype = &prototype_;
    factory_.priority = priority;
    EXPECT_SETUP(DastAliasScriptingGenerator::register_factory(&factory_));
  }
  ~ScopedScriptFactory() {
    EXPECT_SETUP(DastAliasScriptingGenerator::unregister_factory(&factory_));
  }
  ScopedScriptFactory(const ScopedScriptFactory&) = delete;
  ScopedScriptFactory& operator=(const ScopedScriptFactory&) = delete;
  DastAliasScriptingGenerator::Factory* factory() { return &factory_; }

 private:
  TestScriptGenerator prototype_;
  DastAliasScriptingGenerator::Factory factory_;
};

// A built-in stand-in: keeps its options, offers the value upper-cased with penalty 3.
class TestNativeGenerator : public DastAliasGenericGenerator {
 public:
  std::unique_ptr<DastAliasGenerator> clone() const override {
    auto copy = std::make_unique<TestNativeGenerator>();
    copy->options = options;
    return copy;
  }
  int generate_aliases(const char* text, DastAliasResult* result, AceReporter*) override {
    size_t n = std::strlen(text);
    char* upper = malloc_string(static_cast<int64_t>(n) + 1);
    for (size_t i = 0; i <= n; ++i)
      upper[i] = static_cast<char>(text[i] >= 'a' && text[i] <= 'z' ? text[i] - 32 : text[i]);
    result->add_alias(upper, 3);
    return 1;
  }
  int configure(const char* text, AceReporter*) override {
    options = text ? text : "";
    return 0;
  }
  std::string options;
};

// Registers TestNativeGenerator under `key` for the life of a scope, then puts back what was
// registered before.
class ScopedNative {
 public:
  static constexpr const char* kDefaults = "-case upper";
  explicit ScopedNative(int key) : key_(key), previous_(DastAliasGenerator::get_native(key)) {
    static const char* const names[] = {"FIRSTNAME", "LASTNAME", "EMAIL", "TELEPHONE", "STREET"};
    previous_defaults_ = DastAliasGenerator::get_defaults(names[key]);
    EXPECT_SETUP(DastAliasGenerator::register_native(
        key, [] { return std::unique_ptr<DastAliasGenerator>(new TestNativeGenerator); },
        kDefaults));
  }
  ~ScopedNative() {
    EXPECT_SETUP(DastAliasGenerator::register_native(key_, previous_, previous_defaults_));
  }
  ScopedNative(const ScopedNative&) = delete;
  ScopedNative& operator=(const ScopedNative&) = delete;

 private:
  int key_;
  DastAliasGenerator::NativeMaker previous_;
  const char* previous_defaults_ = nullptr;
};

// Turns the process-wide trust in scripts from files on or off for the life of a scope.
class ScopedTrustedScripts {
 public:
  explicit ScopedTrustedScripts(bool on) : previous_(DastAliasGenerator::trusted_scripts()) {
    DastAliasGenerator::set_trusted_scripts(on);
  }
  ~ScopedTrustedScripts() { DastAliasGenerator::set_trusted_scripts(previous_); }
  ScopedTrustedScripts(const ScopedTrustedScripts&) = delete;
  ScopedTrustedScripts& operator=(const ScopedTrustedScripts&) = delete;

 private:
  bool previous_;
};
