// The automaton index commands against the kernel: random word lists built once through
// `TeraAuto::make` and once straight from the same file; then seeded exact, interval,
// completion, recall, decomposition and scan calls through the commands and straight to the
// index with the same settings. The answers must be equal, as must those of an index dumped and
// read back by the factory and by loads with and without mapping. The hit lists of `scan_list`
// are compared with a plain list built from the direct scan graph.

#include <gtest/gtest.h>
#include <tcl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "interface/pltie/tie_result.h"
#include "kernel/ace/ace_input.h"
#include "kernel/tera/index/tera_auto.h"
#include "kernel/tera/multi/tera_decompose.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/scan/tera_scan_graph.h"
#include "kernel/tera/scan/tera_scan_split.h"
#include "kernel/tera/score/tera_eval.h"
#include "kernel/tera/store/tera_reader.h"
#include "kernel/tera/text/tera_map.h"
#include "pltie_fixture.h"
#include "pltie_word_lines.h"
#include "support/tie/tie_registry.h"
#include "testing/temp_dir.h"

namespace {

// A word near one of the lines: an edit or two, its beginning only, now and then a glob.
std::string near_word(std::mt19937& rng, const std::vector<Line>& lines,
                      const std::string& alphabet) {
  // `lines` must not be empty, since its size is the divisor. The number and order of draws here
  // matter to every later step: the whole test runs on one seeded generator, so one extra draw
  // changes all the cases after it.
  std::string q = lines[rng() % lines.size()].text;
  // One time in four the word is cut to a prefix of 0 to all of its bytes, so the query can become
  // empty or stay whole.
  if (rng() % 4 == 0) q = q.substr(0, rng() % (q.size() + 1));
  // Zero, one or two edits follow. An edit may change nothing: erasing or replacing in an empty
  // word is skipped, and a replacement can draw the character already there.
  for (int e = static_cast<int>(rng() % 3); e > 0; --e) {
    // An empty word gets position 0, which avoids a division by zero and still lets the insertion
    // work. In a word that is not empty the position is that of an existing byte, so for "abc" an
    // insertion lands before a, b or c, not after c.
    const size_t at = q.empty() ? 0 : rng() % q.size();
    const char c = alphabet[rng() % alphabet.size()];
    switch (rng() % 3) {
      case 0:
        if (!q.empty()) q.erase(at, 1);
        break;
      case 1:
        q.insert(q.begin() + static_cast<long>(at), c);
        break;
      default:
        if (!q.empty()) q[at] = c;
    }
  }
  if (rng() % 10 == 0) q += "?*"[rng() % 2];
  return q;
}

// A text of a few words, some of them the index's, with multi-byte characters here and there.
std::string random_text(std::mt19937& rng, const std::vector<Line>& lines,
                        const std::string& alphabet) {
  // The multi-byte entries make byte offsets and character positions differ, which the position
  // columns of the hits depend on. The empty entry lets two gaps meet or leaves a gap at the end.
  const char* const extras[] = {"\xc3\xbc", "\xc3\xa9x", "\xe2\x82\xac", "zz", "-", ""};
  std::string text;
  // The loop counts down to and including 0, so a text is built from one to five pieces.
  for (int w = static_cast<int>(rng() % 5); w >= 0; --w) {
    // The first piece has a gap before it only one time in three, later ones nearly always do. One
    // gap in five is two blanks wide.
    if (!text.empty() || rng() % 3 == 0) text += rng() % 5 == 0 ? "  " : " ";
    text += rng() % 3 ? near_word(rng, lines, alphabet) : extras[rng() % 6];
  }
  return text;
}

// Takes a fresh Tcl object with no references and uses it up. The string is copied before the
// count drops back to zero, because that frees the object and its string with it. A caller must
// not touch the list afterwards.
std::string text_of(Tcl_Obj* list) {
  Tcl_IncrRefCount(list);
  std::string text = Tcl_GetString(list);
  Tcl_DecrRefCount(list);
  return text;
}

// The result list form of a direct result (freed), or "error" after a negative return.
std::string listed(TeraResult* result, int rc) {
  // A failed call leaves nothing to list, so the result is deleted here and the text becomes the
  // same "error" that `run` gives for a failed command. That lets failures be compared like any
  // other answer.
  if (rc < 0) {
    delete result;
    return "error";
  }
  return text_of(result2list(result, 0));
}

// The character count before every byte offset of `text`, counting lead bytes.
int chars_before(const std::string& text, int offset) {
  // UTF-8 continuation bytes have the form 10xxxxxx, so masking with 0xC0 leaves 0x80 and they are
  // not counted. With one ASCII letter followed by a two-byte character, offset 3 gives 2. Offsets
  // past the end count the whole text, and negative ones give 0.
  int n = 0;
  for (int k = 0; k < offset && k < static_cast<int>(text.size()); ++k)
    if ((static_cast<unsigned char>(text[static_cast<size_t>(k)]) & 0xC0) != 0x80) ++n;
  return n;
}

// The hit list of a graph as a plain loop builds it: per node i, per edge with a result, one
// hit per candidate (or one empty hit), positions from the split's gaps in characters.
std::string plain_hits(const TeraScanGraph& graph, const TeraSplitter::Result& split,
                       const std::string& text, bool per_node) {
  Tcl_Obj* all = Tcl_NewListObj(0, nullptr);
  for (int i = 0; i + 1 < graph.get_num_nodes(); ++i) {
    // Without `per_node` the name `node` is just another name for the flat list, so the same
    // append below serves both forms.
    Tcl_Obj* node = per_node ? Tcl_NewListObj(0, nullptr) : all;
    for (const TeraScanGraph::Edge* e = graph.get_node(i)->edges; e; e = e->next) {
      if (!e->result) continue;
      const int j = e->target;
      // The hit spans from the start of the gap at its first node to the end of the gap at its
      // target node. Both are byte offsets in the split and are turned into characters here.
      const int start = chars_before(text, split.get_node(i).lit_start);
      const int end = chars_before(text, split.get_node(j).lit_end);
      // Appends one hit of eight columns: the two nodes, quality, candidate string, query of the
      // edge, infos, start and end. The column order must match what `scan_list` answers, as the
      // lists are compared as text. The new list takes over the fresh objects, including `infos`,
      // so each call needs its own.
      auto add = [&](int q, const char* s, Tcl_Obj* infos) {
        Tcl_Obj* h[8] = {Tcl_NewIntObj(i),
                         Tcl_NewIntObj(j),
                         Tcl_NewIntObj(q),
                         Tcl_NewStringObj(s, -1),
                         Tcl_NewStringObj(e->get_query() ? e->get_query() : "", -1),
                         infos,
                         Tcl_NewIntObj(start),
                         Tcl_NewIntObj(end)};
        Tcl_ListObjAppendElement(nullptr, node, Tcl_NewListObj(8, h));
      };
      // An edge whose result has no candidates still yields a hit, with quality 0, an empty string
      // and infos 0. The loops below then add nothing for it.
      if (e->result->get_num_cands() == 0) add(0, "", Tcl_NewIntObj(0));
      for (const TeraCandGroup& g : e->result->group_list())
        for (const TeraCand& c : g) {
          const uint32_t* ids = nullptr;
          const int n = c.get(&ids);
          Tcl_Obj* infos = Tcl_NewListObj(0, nullptr);
          // Infos come out as a list of ids if the candidate has any, otherwise as the bare number
          // `n`. The ids are unsigned 32-bit values, so they go through the wide constructor:
          // 3000000000 would not fit a signed int.
          if (ids && n > 0)
            for (int k = 0; k < n; ++k)
              Tcl_ListObjAppendElement(nullptr, infos, Tcl_NewWideIntObj(ids[k]));
          else
            infos = Tcl_NewIntObj(n);
          add(g.qual, c.shown_string(), infos);
        }
    }
    // Only the per-node form adds the sublist, as in the flat form `node` is `all` itself. A node
    // without hits still adds an empty sublist, which keeps the list position equal to the node
    // number.
    if (per_node) Tcl_ListObjAppendElement(nullptr, all, node);
  }
  return text_of(all);
}

const char* pick_model(std::mt19937& rng) {
  return TeraEval::get_model_name(static_cast<int>(rng() % TeraEval::kNumModels));
}

// Holds the comparisons as helpers that return void, which the fatal gtest assertions need because
// they leave the function with a plain return. Such a return ends only the helper, not the test
// that called it. The counters add up over all calls and are checked at the end of the test.
class PltieAutoOracle : public PltieFixture {
 protected:
  void SetUp() override { require(interp); }

  // Evaluates the words as one command. A failure and a command that really answers "error" give
  // the same string, so callers that must tell them apart pass `ok`.
  std::string run(const std::vector<std::string>& words, bool* ok = nullptr) {
    const int rc = eval_words(words);
    if (ok) *ok = rc == TCL_OK;
    return rc == TCL_OK ? Tcl_GetStringResult(interp) : "error";
  }

  // The list of a result the command answers, or "error".
  std::string face_list(const std::vector<std::string>& words) {
    bool ok = false;
    // The command answers a handle, not the candidates, so a second command turns that handle into
    // the list. Failure of the first stops here, before "error" could be passed on as a handle.
    const std::string handle = run(words, &ok);
    if (!ok) return "error";
    return run({"TeraResult::list", handle});
  }

  // Seeded lookups of every kind on the face's `handle` and the direct `index`.
  void compare_lookups(std::mt19937& rng, const std::string& handle, const TeraAuto& index,
                       const std::vector<Line>& lines, const std::string& alphabet, int rounds) {
    // Comparing the path counts first makes two indexes of different size fail at once, before any
    // single query does.
    ASSERT_EQ(run({"TeraAuto::get_num_paths", handle}),
              std::to_string(index.mainAuto.forward->get_num_paths()));
    for (int round = 0; round < rounds; ++round) {
      const std::string q = near_word(rng, lines, alphabet);
      const std::string context = "query '" + q + "' round " + std::to_string(round);
      const bool no_glob = rng() % 2;
      std::vector<std::string> glob;
      if (no_glob) glob.push_back("-no_glob");

      // Exact.
      std::vector<std::string> w = {"TeraAuto::exact", handle};
      w.insert(w.end(), glob.begin(), glob.end());
      w.push_back(q);
      // The numbers are the minimum value, the candidate limit and the maximum distance, in the
      // order `compare_recall` fills them from its options. The command is given none of them, so
      // its own settings for an exact lookup must amount to the same.
      auto* r = new TeraResult(q.c_str(), 255, 1, 255, nullptr);
      // Both arguments of `listed` are evaluated before its body runs, so the lookup has filled
      // `r` by the time it is listed. `r` must not be used after this.
      ASSERT_EQ(face_list(w), listed(r, index.exact(r, no_glob))) << context;

      // Interval, with and without strings and count.
      const bool strings = rng() % 2;
      // A third of the rounds use 10 outright, the others 0 to 29, so a limit of zero is tried
      // too.
      const int max = rng() % 3 ? static_cast<int>(rng() % 30) : 10;
      w = {"TeraAuto::interval", handle};
      w.insert(w.end(), glob.begin(), glob.end());
      if (strings) w.push_back("-strings");
      w.push_back(q);
      // With a limit of 10 the argument is left out half the time, which holds the command to 10
      // as its default. Any other limit has to be passed.
      if (max != 10 || rng() % 2) w.push_back(std::to_string(max));
      r = new TeraResult(q.c_str(), 255, max, 1, nullptr);
      r->biggest_group = max;
      ASSERT_EQ(face_list(w), listed(r, index.interval(r, no_glob, strings))) << context;

      // Completion of an entry (the kernel completes entries), counts clamped.
      const std::string entry = rng() % 3 ? lines[rng() % lines.size()].text : q;
      // The command receives the raw count while the direct call gets the clamped one, so the
      // command must do the clamping itself: 0 and -3 become 1, and 20000 becomes 10000.
      const int counts[] = {0, -3, 1, 2, 20, 20000};
      const int count = counts[rng() % 6];
      const int clamped = count < 1 ? 1 : count > 10000 ? 10000 : count;
      std::vector<char*> out(static_cast<size_t>(clamped) + 1, nullptr);
      const int n = index.complete(entry.c_str(), clamped, out.data());
      Tcl_Obj* want = Tcl_NewListObj(0, nullptr);
      // The loop is bounded by the array as well as by the returned number, and a negative return
      // gives an empty list. Each string is copied into a Tcl object first and then freed, as the
      // caller owns it.
      for (int k = 0; k < n && k < clamped; ++k) {
        Tcl_ListObjAppendElement(nullptr, want, Tcl_NewStringObj(out[static_cast<size_t>(k)], -1));
        std::free(out[static_cast<size_t>(k)]);
      }
      ASSERT_EQ(run({"TeraAuto::complete", handle, entry, std::to_string(count)}), text_of(want))
          << context << " count " << count;

      // Recall in any mode and model with its options.
      compare_recall(rng, handle, index, q, context);
      // Decomposition of a joined pair of entries, now and then mistyped.
      if (round % 3 == 0) compare_decompose(rng, handle, index, lines, alphabet, context);
    }
  }

  void compare_recall(std::mt19937& rng, const std::string& handle, const TeraAuto& index,
                      const std::string& q, const std::string& context) {
    const int m = static_cast<int>(rng() % TeraEval::kNumModes);
    const char* mode = TeraEval::get_mode_name(m);
    const char* model = pick_model(rng);
    // The ranges go past the usual ones on purpose of coverage: minimum values from 0 to 259,
    // candidate limits from 0 to 39 and distances from -10 to 289. Odd settings must lead to the
    // same list or the same failure on both sides.
    const int limits[3] = {static_cast<int>(rng() % 260), static_cast<int>(rng() % 40),
                           static_cast<int>(rng() % 300) - 10};
    const int max_edit = static_cast<int>(rng() % 4);
    const int penalty = static_cast<int>(rng() % 8) - 2;
    int options = 0;
    std::vector<std::string> w = {"TeraAuto::recall", handle};
    // The drawn number goes to the command alone. The direct call gets the same fixed arguments
    // either way, so the answer must not change with it.
    if (rng() % 2) {
      w.insert(w.end(), {"-prefix", std::to_string(rng() % 30)});
    }
    if (rng() % 2) {
      // The flags and the bits must stay in step: 1 stands for `-no_glob` and 2 for `-transpose`,
      // so both together give 3.
      w.push_back("-no_glob");
      options |= 1;
    }
    if (rng() % 2) {
      w.push_back("-transpose");
      options |= 2;
    }
    // Each is left out one time in four. The direct call then uses LEVENSHTEIN and UNION, which
    // pins these down as the command's defaults.
    const bool with_mode = rng() % 4, with_model = rng() % 4;
    if (with_mode) w.insert(w.end(), {"-mode", mode});
    if (with_model) w.insert(w.end(), {"-model", model});
    w.insert(w.end(),
             {"-min_value", std::to_string(limits[0]), "-num_cand", std::to_string(limits[1]),
              "-max_dist", std::to_string(limits[2]), "-max_edit", std::to_string(max_edit),
              "-penalty", std::to_string(penalty), q});
    auto* r = new TeraResult(q.c_str(), limits[0], limits[1], limits[2], nullptr);
    const int rc = index.recall(r, with_mode ? m : TeraEval::LEVENSHTEIN,
                                with_model ? TeraEval::get_model_enum(model) : TeraEval::UNION,
                                options, max_edit, penalty, nullptr, 50);
    const std::string want = listed(r, rc);
    ASSERT_EQ(face_list(w), want) << context << " mode " << mode << " model " << model;
    // Counts only answers that are neither a failure nor an empty list, so that the check at the
    // end of the test can tell real comparisons from trivially equal ones.
    found_ += want != "error" && want.size() > 0;
  }

  void compare_decompose(std::mt19937& rng, const std::string& handle, const TeraAuto& index,
                         const std::vector<Line>& lines, const std::string& alphabet,
                         const std::string& context) {
    std::string q = lines[rng() % lines.size()].text + lines[rng() % lines.size()].text;
    // `near_word` is handed a list with this one joined word, so it can only pick that and then
    // cuts, edits or globs it.
    if (rng() % 3 == 0) q = near_word(rng, {{0, q}}, alphabet);
    const char* model = rng() % 3 ? "MAXIMUM" : pick_model(rng);
    const bool transpose = rng() % 2, dont_resolve = rng() % 2;
    const int min_left = static_cast<int>(rng() % 4), min_right = static_cast<int>(rng() % 5);
    const int max_edit = static_cast<int>(rng() % 3);
    // The two-character separator checks that only its first character ends up in a joined string,
    // as `merge` below builds it.
    const std::string sep = rng() % 2 ? ";" : "+-";
    std::vector<std::string> w = {"TeraAuto::decompose", handle};
    if (transpose) w.push_back("-transpose");
    if (dont_resolve) w.push_back("-dont_resolve");
    w.insert(w.end(),
             {"-model_str", model, "-min_left", std::to_string(min_left), "-min_right",
              std::to_string(min_right), "-max_edit", std::to_string(max_edit), "-sep", sep, q});
    auto* r = new TeraResult(q.c_str(), 50, 250, 100, nullptr);
    // Resolving is switched off inside the recall in every case, whatever the flag says, because
    // the lambda does it as a step of its own after removing duplicates.
    const int options = (transpose ? 2 : 0) | TeraEval::NO_ALIAS | TeraEval::DONT_RESOLVE;
    // Recalls one part of the compound: the left part with EXTEND, the right with CLOSE. The order
    // is recall, then dedup of the unresolved candidates, then resolve, which `-dont_resolve`
    // leaves out. A negative return reports failure to the decomposition.
    auto recall = [&](TeraResult* part, TeraDecompose::Direction d, int part_model) -> int {
      if (index.recall(part, d == TeraDecompose::LEFT ? TeraEval::EXTEND : TeraEval::CLOSE,
                       part_model, options, max_edit, 0, nullptr, 50) < 0)
        return -1;
      part->dedup_unresolved();
      return dont_resolve ? 0 : index.resolve(part);
    };
    auto merge = [&](const TeraCand& left, const TeraCand& right, int quality,
                     TeraResult* into) -> int {
      // With "+-" as separator, the parts "ab" and "cd" become "ab+cd". The text is attached to
      // the arena of the result being filled, because `joined` is gone once the lambda returns
      // while the candidate is still listed later.
      const std::string joined = std::string(left.shown_string()) + sep[0] + right.shown_string();
      into->add(quality, TeraCand::create_null_cand(into->arena.arena.attach(joined.c_str())));
      return 0;
    };
    TeraResult* made =
        TeraDecompose::decompose(r, min_left, min_right, TeraEval::get_model_enum(model),
                                 index.get_tera_map(), recall, merge);
    // A null return counts as failure and makes `listed` delete `r`. Otherwise it is `r` that gets
    // listed, since the decomposition was started on it.
    const std::string want = listed(r, made ? 0 : -1);
    ASSERT_EQ(face_list(w), want) << context << " decompose '" << q << "' model " << model;
    // The test's alphabets contain neither ";" nor "+", so finding the first separator character
    // in the list shows that a joined candidate was made.
    joined_ += want.find(sep[0]) != std::string::npos;
  }

  // Seeded scans: the graph the command answers equals the direct one hit for hit, and the hit
  // lists of `scan_list` equal the plain list of the direct graph.
  void compare_scans(std::mt19937& rng, const std::string& handle, const TeraAuto& index,
                     const std::vector<Line>& lines, const std::string& alphabet, int rounds) {
    for (int round = 0; round < rounds; ++round) {
      const std::string text = random_text(rng, lines, alphabet);
      const std::string context = "text '" + text + "' round " + std::to_string(round);
      const int max_edit = static_cast<int>(rng() % 3);
      const int min_value = static_cast<int>(rng() % 256);
      const bool transpose = rng() % 2;
      const bool with_model = rng() % 3;
      const char* model = pick_model(rng);

      // scan_list.
      const bool no_resolve = rng() % 3 == 0, original = rng() % 2, per_node = rng() % 2;
      std::vector<std::string> w = {"TeraAuto::scan_list", handle};
      if (transpose) w.push_back("-transpose");
      if (no_resolve) w.push_back("-no_resolve");
      if (original) w.push_back("-original_edges");
      if (per_node) w.push_back("-graph");
      if (with_model) w.insert(w.end(), {"-model", model});
      w.insert(w.end(), {"-max_edit", std::to_string(max_edit), "-min_value",
                         std::to_string(min_value), text});
      // Only these two flags are recall options, with the bits 2 and 8. `-original_edges` goes
      // into the flags of the graph, and `-graph` only changes the form of the expected list.
      const int options = (transpose ? 2 : 0) | (no_resolve ? 8 : 0);
      {
        // The graph takes its flags, the text, the minimum value, the candidate limit and the
        // maximum distance. The command gets no options for the last two, so 2500 and 255 must
        // agree with what it uses by itself.
        TeraScanGraph graph((original ? 1 : 0) | 2, text.c_str(), min_value, 2500, 255, -1);
        TeraSplitter::Result split;
        // The split has to exist before the scan, which works on its nodes, and is needed again
        // afterwards for the positions in `plain_hits`.
        TeraAutoRecall::create_split(&split, options, text.c_str(), nullptr, nullptr,
                                     index.get_tera_map());
        (void)index.scan(&graph, with_model ? TeraEval::get_model_enum(model) : TeraEval::UNION,
                         options, max_edit, 100, &split);
        const std::string want = plain_hits(graph, split, text, per_node);
        ASSERT_EQ(run(w), want) << context;
        hits_ += want.size() > static_cast<size_t>(2 + 4 * per_node);
      }

      // scan into a graph, read back from the registry.
      const int num_cand = 1 + static_cast<int>(rng() % 40);
      const int max_dist = static_cast<int>(rng() % 256);
      w = {"TeraAuto::scan", handle,
           "-min_value",     std::to_string(min_value),
           "-num_cand",      std::to_string(num_cand),
           "-max_dist",      std::to_string(max_dist),
           "-max_edit",      std::to_string(max_edit)};
      if (with_model) w.insert(w.end(), {"-model", model});
      if (transpose) w.push_back("-transpose");
      w.push_back(text);
      // The split is made before the command's answer is judged, because its node count decides
      // whether that command may succeed at all.
      TeraSplitter::Result split(text.c_str(), transpose ? 2 : 0, index.get_tera_map(), nullptr,
                                 nullptr);
      bool ok = false;
      const std::string g = run(w, &ok);
      // With fewer than two nodes there is no span to scan. The command must then fail, and no
      // graph exists to compare or destroy.
      if (split.get_num_nodes() < 2) {
        ASSERT_FALSE(ok) << context;
        continue;
      }
      TeraScanGraph direct(3, text.c_str(), min_value, num_cand, max_dist, -1);
      // Without `-model` the expected model here is REDUNDANT, whereas `scan_list` above falls
      // back to UNION.
      const int rc =
          index.scan(&direct, with_model ? TeraEval::get_model_enum(model) : TeraEval::REDUNDANT,
                     transpose ? 2 : 0, max_edit, 100, &split);
      ASSERT_EQ(ok, rc >= 0) << context;
      if (!ok) continue;
      // The answer is the number of a registry entry, looked up under the mangled name of the
      // pointer type. The registry entry still stands for the graph, so `face` is only good until
      // the destructor command below.
      auto* face = static_cast<TeraScanGraph*>(tie_lookup(std::stoll(g), "P13TeraScanGraph"));
      ASSERT_NE(face, nullptr);
      // Both graphs are listed with the same split and in the per-node form, so a hit that moved
      // to another start node shows up as a difference.
      EXPECT_EQ(plain_hits(*face, split, text, true), plain_hits(direct, split, text, true))
          << context;
      // Destroying the graph by command keeps the registry count level, which the end of the test
      // checks.
      EXPECT_EQ(run({"~TeraScanGraph", g}), "");
    }
  }

  TempDir dir;
  int found_ = 0;   // recalls with candidates
  int joined_ = 0;  // decompositions with a joined candidate
  int hits_ = 0;    // hit lists with hits
};

TEST_F(PltieAutoOracle, LookupsAndScansAnswerAsTheKernel) {
  // The direct indexes and those made by command share this one map, so differences in the answers
  // cannot come from the character mapping.
  const std::string debug = run({"get_debug_map"});
  const auto* map = static_cast<const TeraMap*>(tie_lookup(std::stoll(debug), "P7TeraMap"));
  ASSERT_NE(map, nullptr);
  // Taken after the map was fetched, so the map's own entry is part of the starting count.
  const uint64_t handles_before = tie_registry_size();
  std::mt19937 rng(154);
  for (int round = 0; round < 8; ++round) {
    const std::string alphabet = round % 2 ? "abc" : "abcdes";
    const std::vector<Line> lines =
        random_lines(rng, alphabet, 10 + static_cast<int>(rng() % 150), 6, 8);
    // Rounds 3 and 7 write the ids in decimal, the others in hexadecimal. The file, the direct
    // reader and the `-base` option must all use the same base.
    const int base = round % 4 == 3 ? 10 : 16;
    const std::string words = dir.file("words" + std::to_string(round) + ".tera");
    write_lines(words, lines, base);
    std::vector<std::string> flags;
    int options = 0;
    // The position of a name is its option bit, so the order must not change: `-inword` and
    // `-no_info` together give 2 + 8 = 10.
    const char* const names[] = {"-reverse", "-inword", "-bidirect", "-no_info"};
    for (int bit = 0; bit < 4; ++bit)
      if (rng() % 3 == 0) {
        flags.push_back(names[bit]);
        options |= 1 << bit;
      }
    TeraAuto direct(map, nullptr);
    int paths;
    {
      // The reader works on the input, so the input is declared first and outlives it. The block
      // ends both before the command reads the same file.
      AceFileInput input(words.c_str(), 100000);
      TeraStandardReader reader(&input, base);
      paths = direct.make(&reader, nullptr, 100, options, nullptr, nullptr, words.c_str());
      ASSERT_GE(paths, 0);
    }
    const std::string handle = run({"TeraAuto", debug});
    std::vector<std::string> make = {"TeraAuto::make", handle, "-base", std::to_string(base)};
    make.insert(make.end(), flags.begin(), flags.end());
    make.push_back(words);
    // The command answers the path count of the build, which must equal that of the direct one
    // before single entries are worth comparing.
    ASSERT_EQ(run(make), std::to_string(paths)) << "round " << round;
    for (const Line& l : lines) {
      int count = 0;
      const uint32_t* ids = nullptr;
      const int path = direct.get_infos(l.text.c_str(), &count, &ids);
      // A word without a path must give an empty answer, not a failure.
      ASSERT_EQ(run({"TeraAuto::get_infos", handle, l.text}),
                path > 0 ? text_of(tcl_info_list(ids, count)) : "");
      // The arena is declared next to the string it may hold, so that it lives until the
      // comparison is done.
      AceAttach arena;
      const char* s = direct.get_string(l.id, &arena);
      ASSERT_EQ(run({"TeraAuto::get_string", handle, std::to_string(l.id)}), s ? s : "error");
    }
    // Runs from one below zero up to the path count itself, so numbers outside the entries are
    // tried at both ends. Where the direct call gives null, the command must fail.
    for (int p = -1; p <= paths; ++p) {
      AceAttach arena;
      const char* s = direct.get_entry(p, &arena);
      ASSERT_EQ(run({"TeraAuto::get_entry", handle, std::to_string(p)}), s ? s : "error");
    }
    compare_lookups(rng, handle, direct, lines, alphabet, 40);
    compare_scans(rng, handle, direct, lines, alphabet, 25);

    // The index dumped and read back three ways answers as before.
    const std::string file = dir.file("face" + std::to_string(round) + ".auto");
    ASSERT_NE(run({"TeraAuto::dump", handle, file}), "error");
    // The factory makes its own index from the file, while the two loads fill indexes created
    // beforehand on the shared map.
    const std::string read = run({"TeraAuto::factory", file});
    const std::string loaded = run({"TeraAuto", debug});
    const std::string mapped = run({"TeraAuto", debug});
    ASSERT_NE(run({"TeraAuto::load", loaded, file}), "error");
    ASSERT_NE(run({"TeraAuto::load", mapped, "-map", file}), "error");
    // What the kernel reads back (a backward automaton of prefixes is not saved).
    TeraAuto reread(map, nullptr);
    // The copies are compared with an index that went through the same file, not with `direct`, as
    // the file does not carry everything over.
    ASSERT_GE(reread.load(file.c_str(), AceWrap::kRead, nullptr), 0);
    for (const std::string& copy : {read, loaded, mapped}) {
      compare_lookups(rng, copy, reread, lines, alphabet, 8);
      compare_scans(rng, copy, reread, lines, alphabet, 5);
      run({"~TeraAuto", copy});
    }
    run({"~TeraAuto", handle});
  }
  // The sweep compared recalls with candidates, joined compounds and hit lists with hits.
  EXPECT_GT(found_, 180);
  EXPECT_GT(joined_, 90);
  EXPECT_GT(hits_, 200);
  // Every handle made on the way must be gone again, including those of results, graphs and copied
  // indexes.
  EXPECT_EQ(tie_registry_size(), handles_before);
}

}  // namespace
