#pragma once
// A script engine for tests: notes every call with its arguments, in order, and answers as the
// interface says (-1 for missing texts). `source` throws AceException for the paths listed in
// `failing`; `session_hook` answers through `hook` (null when none is set). Stands in for the
// real engines wherever a test checks who calls an engine when.

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "kernel/ace/ace_exception.h"
#include "kernel/dare/model/dare_multi_query.h"
#include "support/seam/script_engine/script_engine.h"

class RecordingScriptEngine : public ScriptEngine {
 public:
  using Hook = std::function<DastResult*(DastSession*, const DareMultiQuery*, const char*)>;

  int source(const char* path, const char* directory) override {
    note("source", {path, directory});
    if (path && failing.count(path))
      throw AceException("Error sourcing script", "couldn't read file \"%s\"", path);
    return 0;
  }
  int set_precision(int precision) override {
    note("set_precision", {std::to_string(precision)});
    return precision < 0 ? -1 : precision;
  }
  int set_data_dir(const char* directory) override {
    note("set_data_dir", {directory});
    return directory ? 0 : -1;
  }
  int set_resources_dir(const char* directory) override {
    note("set_resources_dir", {directory});
    return directory ? 0 : -1;
  }
  int set_global_variable(const char* name, const char* value) override {
    note("set_global_variable", {name, value});
    return name && value ? 0 : -1;
  }
  int append_auto_path(const char* directory) override {
    note("append_auto_path", {directory});
    return directory && *directory ? 0 : -1;
  }
  int session_init(DastSession* session) override {
    note("session_init", {pointer(session)});
    sessions.push_back(session);
    return 0;
  }
  // Notes the hook name and every position of the query as "query/mode".
  DastResult* session_hook(DastSession* session, const DareMultiQuery* query,
                           const char* name) override {
    std::vector<Arg> args = {pointer(session), name};
    for (int i = 0; query && i < query->size(); ++i) {
      const char* q = query->get_query(i);
      args.push_back(std::string(q ? q : "(null)") + "/" + std::to_string(query->get_mode(i)));
    }
    note("session_hook", args);
    return hook ? hook(session, query, name) : nullptr;
  }
  int collect_garbage(int force) override {
    note("collect_garbage", {std::to_string(force)});
    return 0;
  }
  int has_garbage_collection() const override { return 0; }
  int log_class(const char* class_name, const char* include, const char* exclude) override {
    note("log_class", {class_name, include, exclude});
    return 0;
  }
  int unlog_class(const char* class_name) override {
    note("unlog_class", {class_name});
    return 0;
  }

  // "name arg arg ..." per call; a missing text shows as "(null)".
  std::vector<std::string> calls;
  std::vector<DastSession*> sessions;  // in the order of session_init
  std::set<std::string> failing;       // paths whose `source` throws
  Hook hook;

 private:
  struct Arg {
    std::string text;
    Arg(const char* s) : text(s ? s : "(null)") {}
    Arg(std::string s) : text(std::move(s)) {}
  };
  static std::string pointer(const void* p) { return p ? "session" : "(null)"; }
  void note(const char* name, const std::vector<Arg>& args) {
    std::string line = name;
    for (const Arg& a : args) line += " " + a.text;
    calls.push_back(line);
  }
};
