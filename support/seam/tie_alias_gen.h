#pragma once
// An alias generator done by Tcl in the method interpreter (tie_context.h). Its generate prefix
// is a Tcl list, a command prefix that gets two more words: the handle of an alias result
// ("P18DastAliasGenResult", valid during the call only) and the input; the procedure adds the
// aliases to that result:
//
//   proc nicknames {result name} { if {$name eq "Robert"} { add_alias $result Bob 10 } }
//   auto gen = DastAliasScriptingGenerator::factory("", "nicknames");
//
// (`add_alias` stands for the face's command that adds an alias to a result handle.) An
// optional configure command is a Tcl script that `configure` runs with the configuration text
// appended as plain words.
//
// The prototype stands last in the scripting factory (priority 0), behind the Java one. Not
// parallelisable: generation runs on the method interpreter's thread (AceException
// kTieWrongThread elsewhere) under `tie_lock`.

#include <memory>
#include <string>
#include <vector>

#include "kernel/dast/alias/dast_alias_gen.h"

struct Tcl_Obj;

// Throws AceException where each call says (kGenerateError, kConfigureError, kTieWrongThread);
// `init` and `make` fail by value.
class TieAliasGenerator : public DastAliasScriptingGenerator {
 public:
  static constexpr const char* kGenerateError = "Error in tie alias generation code";
  static constexpr const char* kConfigureError = "Error in tie alias configuration code";

  // Copies both; not initialised. Null commands stay null.
  TieAliasGenerator(const char* configure_cmd = nullptr, const char* generate_cmd = nullptr);
  ~TieAliasGenerator() override;

  // The same commands, initialised; null when that fails.
  [[nodiscard]] std::unique_ptr<DastAliasGenerator> clone() const override;
  // Runs the prefix, the result handle and `text`; the number of aliases added to `result`.
  // Throws kGenerateError when the procedure fails.
  int generate_aliases(const char* text, DastAliasResult* result, AceReporter* reporter) override;
  // The integer result of the configure command (0 for none, or a result that is no integer).
  // Throws kConfigureError when it fails.
  int configure(const char* options, AceReporter* reporter) override;
  bool is_parallelizable() const override { return false; }
  // Splits the generate prefix into its words: 0; -1 without prefix, without method
  // interpreter or for a prefix that is no Tcl list with a word.
  [[nodiscard]] int init() override;
  // A new initialised generator, or null when `init` fails.
  [[nodiscard]] std::unique_ptr<DastAliasScriptingGenerator> make(
      const char* configure_cmd, const char* generate_cmd) override;

  // Prefix words + 2, -1 before `init`.
  int slot_count() const { return slot_count_; }

 private:
  void drop_words();

  bool has_configure_ = false;
  std::string configure_cmd_;
  bool has_generate_ = false;
  std::string generate_cmd_;
  std::vector<Tcl_Obj*> words_;
  int slot_count_ = -1;
};

extern TieAliasGenerator TieAliasGenerator_proto_type;
extern DastAliasScriptingGenerator::Factory TieAliasGenerator_factory;
