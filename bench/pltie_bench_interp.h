#pragma once
// The interpreter every Tcl package benchmark runs its scripts in: made once per process with the
// package loaded, so a benchmark times its commands and not the package's start.
#include <tcl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>

#include "bench/installed_words.h"
#include "interface/pltie/pltie_init.h"
#include "support/tie/tie_interp.h"

namespace pltie_bench {

inline Tcl_Interp* package_interp() {
  static Tcl_Interp* interp = [] {
    Tcl_Interp* in = tie_create_interp();
    if (!Tcl_InitStubs(in, "8.6", 0) || Plcppt_Init(in) != TCL_OK)
      throw std::runtime_error("no package");
    return in;
  }();
  return interp;
}

// The script's result; a failing script stops the benchmark with its message.
inline std::string eval(const std::string& script) {
  Tcl_Interp* in = package_interp();
  if (Tcl_EvalEx(in, script.c_str(), -1, TCL_EVAL_GLOBAL) != TCL_OK)
    throw std::runtime_error(script + ": " + Tcl_GetStringResult(in));
  return Tcl_GetStringResult(in);
}

// The installed words as a word-list file, ids from 1, made once per process and removed at its
// end.
inline const std::string& word_file() {
  struct File {
    File() : path("/tmp/pltie_bench_words_" + std::to_string(getpid()) + ".tera") {
      FILE* f = std::fopen(path.c_str(), "wb");
      if (!f) throw std::runtime_error("no word file");
      uint32_t id = 0;
      for (const std::string& w : installed_words()) std::fprintf(f, "%08x\t%s\n", ++id, w.c_str());
      std::fclose(f);
    }
    ~File() { std::remove(path.c_str()); }
    std::string path;
  };
  static const File file;
  return file.path;
}

}  // namespace pltie_bench
