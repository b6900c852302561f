// The map commands against the kernel: random configurations built once through the
// configuration commands and once straight on a `TeraMapConfig`, then random strings through
// the map commands and through the same `TeraMap` calls on the directly built map; the answers
// (and what print writes) must be equal, on UTF-8 and on single-byte maps, also for strings that
// hold a NUL.

#include <gtest/gtest.h>
#include <tcl.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "interface/pltie/tie_map.h"
#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_exception.h"
#include "kernel/tera/text/tera_map.h"
#include "kernel/tera/text/tera_map_config.h"
#include "pltie_fixture.h"
#include "support/tie/tie_registry.h"
#include "testing/capture_reporter.h"
#include "testing/map_recipes.h"

namespace {

class PltieMapOracle : public PltieFixture {
 protected:
  void SetUp() override { require(interp); }

  // A word as Tcl holds it: a NUL becomes Tcl's two-byte form.
  Tcl_Obj* word(const std::string& s) {
    Tcl_DString ds;
    Tcl_ExternalToUtfDString(utf8_, s.data(), static_cast<int>(s.size()), &ds);
    Tcl_Obj* obj = Tcl_NewStringObj(Tcl_DStringValue(&ds), Tcl_DStringLength(&ds));
    Tcl_DStringFree(&ds);
    return obj;
  }

  // The outcome of one command: its result text, or "error".
  std::string run(const std::vector<Tcl_Obj*>& words, bool* ok = nullptr) {
    for (Tcl_Obj* w : words) Tcl_IncrRefCount(w);
    int rc = Tcl_EvalObjv(interp, static_cast<int>(words.size()),
                          const_cast<Tcl_Obj**>(words.data()), TCL_EVAL_GLOBAL);
    for (Tcl_Obj* w : words) Tcl_DecrRefCount(w);
    if (ok) *ok = rc == TCL_OK;
    return rc == TCL_OK ? Tcl_GetStringResult(interp) : "error";
  }
  std::string run(std::initializer_list<std::string> words, bool* ok = nullptr) {
    std::vector<Tcl_Obj*> objs;
    for (const std::string& w : words) objs.push_back(word(w));
    return run(objs, ok);
  }

  // The recipe through the configuration commands; the compiled map's handle, or "".
  std::string build_in_tcl(const map_test::Recipe& r) {
    bool ok = true;
    std::string config = run({"TeraMapConfig", r.charset});
    std::string handle;
    for (const map_test::Step& s : r.steps) {
      std::string cmd = "TeraMapConfig::" + s.op;
      if (s.op == "set_tokens" && s.a.empty()) {
        run({cmd, config}, &ok);
      } else if (s.op == "set_tokens" || s.op == "map_globs") {
        run({cmd, config, s.a}, &ok);
      } else if (s.op == "set_map") {
        run({cmd, config, s.a, s.b}, &ok);
      } else if (s.op == "map_specials") {
        static const char* const names[] = {"-alt_start", "-alt_stop", "-wildcard",
                                            "-wildseq",   "-word_sep", "-alt_seg"};
        std::vector<Tcl_Obj*> w = {word(cmd), word(config)};
        for (int i = 0; i < 6; ++i) {
          if (!s.n[i]) continue;
          w.push_back(word(names[i]));
          w.push_back(word(std::string(1, static_cast<char>(s.n[i]))));
        }
        run(w, &ok);
      } else if (s.op == "complex_mappings") {
        std::vector<Tcl_Obj*> w = {word(cmd), word(config)};
        for (int bit = 0; bit < 9; ++bit)
          if ((s.n[0] >> bit) & 1) w.push_back(word(map_test::kComplexFlags[bit]));
        run(w, &ok);
      } else {
        run({cmd, config}, &ok);
      }
      if (!ok) break;
    }
    if (ok) handle = run({"TeraMapConfig::compile", config}, &ok);
    run({"~TeraMapConfig", config});
    return ok ? handle : "";
  }

  Tcl_Encoding utf8_ = Tcl_GetEncoding(nullptr, "utf-8");
};

std::string number(int n) {
  return std::to_string(n);
}
// An answer of a command whose error switch is on: a negative one is an error.
std::string checked(int n) {
  return n < 0 ? "error" : std::to_string(n);
}

TEST_F(PltieMapOracle, CommandsAnswerAsTheKernel) {
  std::mt19937 rng(152);
  int single_byte = 0, utf8 = 0, with_nul = 0;
  for (int round = 0; round < 60; ++round) {
    map_test::Recipe recipe = map_test::random_recipe(rng);
    std::unique_ptr<TeraMap> direct;
    try {
      TeraMapConfig config(recipe.charset.c_str());
      map_test::apply(recipe, &config);
      direct.reset(config.compile());
    } catch (const AceException&) {
    }
    std::string handle = build_in_tcl(recipe);
    ASSERT_EQ(direct == nullptr, handle.empty()) << recipe.charset << " round " << round;
    if (!direct) continue;
    (direct->is_utf8() ? utf8 : single_byte)++;
    auto* face = static_cast<TeraMap*>(tie_lookup(std::stoll(handle), "P7TeraMap"));
    ASSERT_NE(face, nullptr);
    // The same configuration gave the same map, and the print command writes what the kernel
    // writes, through the reporter whose handle it is given.
    CaptureReporter direct_print, face_print, command_print;
    direct->print(&direct_print);
    face->print(&face_print);
    ASSERT_EQ(direct_print.all(), face_print.all()) << "round " << round;
    tie_declare(tie_type_name<AceReporter*>(), &command_print);
    ASSERT_EQ(
        run({"TeraMap::print", handle, "-report", std::to_string(tie_handle_of(&command_print))}),
        "0");
    tie_erase(&command_print);
    ASSERT_EQ(command_print.all(), direct_print.all()) << "round " << round;

    for (int k = 0; k < 40; ++k) {
      const bool nul = rng() % 4 == 0;
      const std::string a = map_test::random_text(rng, nul);
      const std::string b = map_test::random_text(rng, nul);
      if (a.find('\0') != std::string::npos) ++with_nul;
      const bool no_glob = rng() % 2;
      // A string with a NUL is refused by the face, as the other faces refuse it.
      const bool a_nul = a.find('\0') != std::string::npos;
      const bool b_nul = b.find('\0') != std::string::npos;
      const char* ka = a.c_str();
      const char* kb = b.c_str();
      auto call = [&](const char* cmd, std::vector<std::string> args, bool glob_flag) {
        std::vector<Tcl_Obj*> w = {word(cmd), word(handle)};
        if (glob_flag && no_glob) w.push_back(word("-no_glob"));
        for (const std::string& s : args) w.push_back(word(s));
        return run(w);
      };
      AceAttach arena;
      const char* normal = direct->normalize(ka, no_glob, &arena);
      int from = -1, to = -1;
      direct->localize(kb, ka, &from, &to);
      char* parts[3] = {};
      direct->cut(kb, from, to, &arena, &parts[0], &parts[1], &parts[2], false);
      std::string decomposed = number(from) + " " + number(to);
      {
        // The parts as a Tcl list renders them.
        Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
        Tcl_IncrRefCount(list);
        Tcl_ListObjAppendElement(nullptr, list, Tcl_NewIntObj(from));
        Tcl_ListObjAppendElement(nullptr, list, Tcl_NewIntObj(to));
        for (char* p : parts)
          Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(p ? p : "", -1));
        decomposed = Tcl_GetString(list);
        Tcl_DecrRefCount(list);
      }
      struct Pair {
        const char* what;
        std::string face, kernel;
        bool refused;  // a string of the call holds a NUL
      };
      const bool either = a_nul || b_nul;
      const Pair pairs[] = {
          {"compare", call("TeraMap::compare", {a, b}, true),
           number(direct->compare(ka, kb, no_glob)), either},
          {"normalize", call("TeraMap::normalize", {a}, true), normal ? normal : "error", a_nul},
          {"tok_len", call("TeraMap::tok_len", {a}, true), checked(direct->tok_len(ka, no_glob)),
           a_nul},
          {"alt_len", call("TeraMap::alt_len", {a}, true), number(direct->alt_len(ka, no_glob)),
           a_nul},
          {"contains", call("TeraMap::contains", {a, b}, true),
           checked(direct->contains(ka, kb, no_glob)), either},
          {"localize", call("TeraMap::localize", {a, b}, false), number(from) + " " + number(to),
           either},
          {"localize -decompose",
           run({word("TeraMap::localize"), word(handle), word("-decompose"), word(a), word(b)}),
           decomposed, either},
      };
      for (const Pair& p : pairs)
        ASSERT_EQ(p.face, p.refused ? "error" : p.kernel)
            << p.what << " on " << recipe.charset << " round " << round << " a='" << a << "' b='"
            << b << "' no_glob " << no_glob;
    }
    run({"~TeraMap", handle});
  }
  // The sweep met both kinds of map and strings with a NUL.
  EXPECT_GT(single_byte, 5);
  EXPECT_GT(utf8, 5);
  EXPECT_GT(with_nul, 20);
}

// A NUL never reaches the kernel: the string is refused, as the other faces refuse it.
TEST_F(PltieMapOracle, NulIsRefused) {
  std::string handle = eval("get_debug_map");
  EXPECT_EQ(run({"TeraMap::tok_len", handle, std::string("ab\0cd", 5)}), "error");
  EXPECT_EQ(run({"TeraMap::compare", handle, std::string("ab\0x", 4), "AB"}), "error");
  EXPECT_EQ(run({"TeraMap::make_teaser", handle, "-pre", "<", "-post", ">",
                 std::string("one two\0three", 13), std::string("two\0x", 5)}),
            "error");
  EXPECT_EQ(run({"TeraMap::tok_len", handle, "abcd"}), "4");
}

// A query keeps its map: deleting the map's handle while the query lives leaves the map to the
// query, which frees it with itself (the sanitizers see any read after free or leak).
TEST_F(PltieMapOracle, QueryKeepsItsMapPastTheHandle) {
  eval("set c [TeraMapConfig]; TeraMapConfig::map_upper $c; set m [TeraMapConfig::compile $c]");
  eval("~TeraMapConfig $c");
  std::string q = eval("set q [TeraQuery::edit_distance MULLER -map $m]");
  const std::string before = eval("TeraQuery::compare $q muller");
  eval("~TeraMap $m");
  EXPECT_EQ(eval("catch {TeraMap::tok_len $m abc}"), "1");
  EXPECT_EQ(eval("TeraQuery::compare $q muller"), before);
  eval("~TeraQuery $q");
}

// A map lent by another object is refused by `~TeraMap` and goes with its owner's handle.
TEST_F(PltieMapOracle, LentMapIsNotTheScriptsToDelete) {
  const std::string owner = eval("TeraMapConfig");
  TeraMap lent;
  ASSERT_EQ(tie_declare_borrowed(tie_type_name<TeraMap*>(), &lent,
                                 tie_lookup(std::stoll(owner), tie_type_name<TeraMapConfig*>())),
            0);
  const std::string handle = std::to_string(tie_handle_of(&lent));
  EXPECT_EQ(eval("catch {~TeraMap " + handle + "}"), "1");
  EXPECT_EQ(eval("TeraMap::tok_len " + handle + " abc"), "0");
  eval("~TeraMapConfig " + owner);
  EXPECT_EQ(eval("catch {TeraMap::tok_len " + handle + " abc}"), "1");
}

// A map entered for the script without a share of its own (as a scripted method enters its
// member map for its routines) is only forgotten by `~TeraMap`, never freed.
TEST_F(PltieMapOracle, EnteredMapIsOnlyForgotten) {
  TeraMap member;
  tie_declare(tie_type_name<TeraMap*>(), &member);
  const std::string handle = std::to_string(tie_handle_of(&member));
  eval("~TeraMap " + handle);
  EXPECT_EQ(eval("catch {TeraMap::tok_len " + handle + " abc}"), "1");
  EXPECT_EQ(member.tok_len("abc", false), 0);
}

}  // namespace
