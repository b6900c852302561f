// The result list form against a plain reference: random results built in C++ (every kind of
// candidate string and info, several groups, limits) listed through `TeraResult::list`.

#include <gtest/gtest.h>
#include <tcl.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "interface/pltie/pltie_init.h"
#include "interface/pltie/tie_result.h"
#include "kernel/tera/result/tera_result.h"
#include "kernel/tera/score/tera_eval.h"
#include "kernel/tera/text/tera_map.h"
#include "pltie_fixture.h"
#include "support/tie/tie_registry.h"

namespace {

// One candidate of the model: its quality, its string (none for a null one) and its ids; an
// unresolved candidate has no ids but its entry.
struct Cand {
  int quality;
  std::optional<std::string> text;
  enum Kind { kSingle, kListed, kEntry } kind;
  std::vector<uint32_t> ids;  // kSingle: one, kListed: any number, kEntry: the entry
};

struct Model {
  int max_cands;
  std::vector<Cand> cands;  // in the order they are added
};

// The list element {string quality infos}, plainly.
struct Item {
  std::string text;
  int quality;
  std::vector<long long> infos;
  bool operator==(const Item&) const = default;
};

std::string random_text(std::mt19937& rng) {
  // Tcl's special characters too: the list must quote them.
  static const char kChars[] = "abcxyz {}[]$\\\"; ";
  std::string s;
  int n = 1 + static_cast<int>(rng() % 8);
  for (int i = 0; i < n; ++i) s += kChars[rng() % (sizeof kChars - 1)];
  return s;
}

Model random_model(std::mt19937& rng) {
  Model m;
  int groups = 1 + static_cast<int>(rng() % 5);
  std::vector<int> qualities;
  while (static_cast<int>(qualities.size()) < groups) {
    int q = static_cast<int>(rng() % 256);
    if (std::find(qualities.begin(), qualities.end(), q) == qualities.end()) qualities.push_back(q);
  }
  // Sometimes one group holds most candidates, so that the limit rule cuts at it.
  int big = rng() % 3 == 0 ? static_cast<int>(rng() % groups) : -1;
  for (int g = 0; g < groups; ++g) {
    int n = g == big ? 4 + static_cast<int>(rng() % 12) : static_cast<int>(rng() % 4);
    for (int i = 0; i < n; ++i) {
      Cand c{qualities[g], std::nullopt, Cand::kSingle, {}};
      switch (rng() % 4) {
        case 0:
          break;  // null
        case 1:
          c.text = "";
          break;  // empty
        default:
          c.text = random_text(rng);
      }
      switch (rng() % 3) {
        case 0:
          c.ids = {static_cast<uint32_t>(rng())};
          break;
        case 1: {
          c.kind = Cand::kListed;
          int k = static_cast<int>(rng() % 4);
          for (int j = 0; j < k; ++j) c.ids.push_back(static_cast<uint32_t>(rng() % 100000));
          break;
        }
        default:
          c.kind = Cand::kEntry;
          c.text.reset();
          c.ids = {static_cast<uint32_t>(rng() % 1000)};
      }
      m.cands.push_back(std::move(c));
    }
  }
  // Shuffled, so that groups are filled interleaved.
  std::shuffle(m.cands.begin(), m.cands.end(), rng);
  int total = static_cast<int>(m.cands.size());
  // Never below the count: the result keeps every candidate, the limit rule alone cuts.
  m.max_cands = std::max(1, total + static_cast<int>(rng() % (total + 3)));
  return m;
}

TeraResult* build(const Model& m) {
  auto* r = new TeraResult("model", 0, m.max_cands, 255, nullptr);
  for (const Cand& c : m.cands) {
    const char* text = c.text ? r->arena.arena.attach(c.text->c_str()) : nullptr;
    TeraCand* cand;
    if (c.kind == Cand::kSingle) {
      cand = new TeraCand(c.ids[0], text);
    } else if (c.kind == Cand::kListed) {
      uint32_t* ids = r->arena.arena.alloc_array<uint32_t>(std::max<size_t>(1, c.ids.size()));
      std::copy(c.ids.begin(), c.ids.end(), ids);
      cand = new TeraCand(static_cast<int>(c.ids.size()), ids, text);
    } else {
      cand = TeraCand::create_entry_cand(static_cast<int>(c.ids[0]));
    }
    EXPECT_EQ(r->add(c.quality, cand), 1);
  }
  return r;
}

// Groups best first, each group newest first; with `limit`, stop at the first group holding
// more than half the maximum number of candidates.
std::vector<Item> reference(const Model& m, bool limit) {
  std::vector<int> qualities;
  for (const Cand& c : m.cands) qualities.push_back(c.quality);
  std::sort(qualities.begin(), qualities.end(), std::greater<>());
  qualities.erase(std::unique(qualities.begin(), qualities.end()), qualities.end());
  std::vector<Item> out;
  for (int q : qualities) {
    std::vector<const Cand*> group;
    for (auto it = m.cands.rbegin(); it != m.cands.rend(); ++it)
      if (it->quality == q) group.push_back(&*it);
    if (limit && m.max_cands < 2 * static_cast<int>(group.size())) break;
    for (const Cand* c : group) {
      Item item{!c->text ? "%%%UNDEF%%%" : c->text->empty() ? "-BLANK-" : *c->text, q, {}};
      if (c->kind == Cand::kEntry)
        item.infos = {c->ids[0]};  // no array: the count alone
      else
        item.infos.assign(c->ids.begin(), c->ids.end());
      out.push_back(std::move(item));
    }
  }
  return out;
}

std::vector<Item> parse(Tcl_Interp* interp, Tcl_Obj* list) {
  std::vector<Item> out;
  int n = 0;
  Tcl_Obj** elements = nullptr;
  EXPECT_EQ(Tcl_ListObjGetElements(interp, list, &n, &elements), TCL_OK);
  for (int i = 0; i < n; ++i) {
    int k = 0;
    Tcl_Obj** parts = nullptr;
    EXPECT_EQ(Tcl_ListObjGetElements(interp, elements[i], &k, &parts), TCL_OK);
    EXPECT_EQ(k, 3);
    if (k != 3) continue;
    Item item{Tcl_GetString(parts[0]), 0, {}};
    Tcl_GetIntFromObj(interp, parts[1], &item.quality);
    int c = 0;
    Tcl_Obj** infos = nullptr;
    Tcl_ListObjGetElements(interp, parts[2], &c, &infos);
    for (int j = 0; j < c; ++j) {
      Tcl_WideInt v = 0;
      Tcl_GetWideIntFromObj(interp, infos[j], &v);
      item.infos.push_back(v);
    }
    out.push_back(std::move(item));
  }
  return out;
}

std::string describe(const std::vector<Item>& items) {
  std::string s;
  for (const Item& i : items) {
    s += "{" + i.text + "|" + std::to_string(i.quality) + "|";
    for (long long v : i.infos) s += std::to_string(v) + ",";
    s += "} ";
  }
  return s;
}

class PltieResultList : public PltieFixture {
 protected:
  void SetUp() override { ASSERT_EQ(Plcppt_Init(interp), TCL_OK); }

  // `TeraResult::list` of a registered result, with or without -limit.
  Tcl_Obj* list(TeraResult* r, bool limit) {
    tie_declare(tie_type_name<TeraResult*>(), r);
    std::string script = "TeraResult::list " + std::to_string(tie_handle_of(r));
    if (limit) script += " -limit";
    eval(script);
    Tcl_Obj* out = Tcl_GetObjResult(interp);
    Tcl_IncrRefCount(out);
    return out;
  }
};

TEST_F(PltieResultList, MatchesThePlainReference) {
  std::mt19937 rng(11);
  for (int round = 0; round < 400; ++round) {
    Model m = random_model(rng);
    bool limit = round % 2 == 1;
    TeraResult* r = build(m);
    Tcl_Obj* out = list(r, limit);
    std::vector<Item> got = parse(interp, out);
    std::vector<Item> want = reference(m, limit);
    ASSERT_EQ(got, want) << "round " << round << " limit " << limit << "\n got  " << describe(got)
                         << "\n want " << describe(want);
    Tcl_DecrRefCount(out);
    // The list consumed the result: its handle is gone.
    EXPECT_EQ(tie_type(static_cast<const void*>(r)), nullptr);
  }
}

TEST_F(PltieResultList, ListingErasesTheHandlesTheResultLent) {
  TeraQuery* q = new TeraStandardQuery("maier", 1, 0, nullptr, 0);
  auto* r = new TeraResult("maier", 0, 10, 255, q);
  tie_declare(tie_type_name<TeraResult*>(), r);
  std::string handle = std::to_string(tie_handle_of(r));
  std::string lent = eval("TeraResult::get_query " + handle);
  EXPECT_EQ(tie_borrowed(std::stoll(lent)), 1);
  EXPECT_EQ(tie_parent(std::stoll(lent)), r);
  eval("TeraResult::list " + handle);
  EXPECT_EQ(tie_type(std::stoll(lent)), nullptr);
}

// A handle names one object for the interpreter's life: a deleted object's name is refused as
// stale, also once another object sits at its address, and no new object is given it.
TEST_F(PltieResultList, ADeletedObjectsNameIsNeverAnothersObject) {
  const char* type = tie_type_name<TeraResult*>();
  const auto object_of = [&](const std::string& h) { return tie_lookup(std::stoll(h), type); };
  const auto refused_as_stale = [&](const std::string& h) {
    return eval("list [catch {TeraResult::num_cands " + h +
                "} m] [string match {*No object behind the handle*} $m] [lrange $::errorCode 0 1]");
  };
  const std::string old = eval("TeraResult");
  const void* freed = object_of(old);
  ASSERT_NE(freed, nullptr);
  eval("~TeraResult " + old);
  // The allocator gives the freed block back soon (at once without a sanitizer's quarantine).
  std::vector<std::string> made;
  bool landed = false;
  for (int i = 0; i < 2000 && !landed; ++i) {
    made.push_back(eval("TeraResult"));
    EXPECT_NE(made.back(), old);
    landed = object_of(made.back()) == freed;
  }
  EXPECT_EQ(refused_as_stale(old), "1 1 {TIE HANDLE}") << (landed ? "address reused" : "");
  for (const std::string& h : made) eval("~TeraResult " + h);

  // The same part lent again, at the same address: a new name, the old one stale.
  TeraQuery* q = new TeraStandardQuery("maier", 1, 0, nullptr, 0);
  auto* r = new TeraResult("maier", 0, 10, 255, q);
  int64_t handle = 0;
  tie_declare(type, r, &handle);
  const std::string owner = std::to_string(handle);
  const std::string lent = eval("TeraResult::get_query " + owner);
  // Deleting a lent query only forgets its handle; the result keeps the query.
  eval("~TeraQuery " + lent);
  const std::string again = eval("TeraResult::get_query " + owner);
  EXPECT_NE(again, lent);
  EXPECT_EQ(tie_lookup_derived(std::stoll(again), tie_type_name<TeraQuery*>()), q);
  EXPECT_EQ(tie_type(std::stoll(lent)), nullptr);
  eval("TeraResult::list " + owner);
}

TEST_F(PltieResultList, EditDistanceQueriesTakeTheirFlagsModeAndModel) {
  struct Case {
    const char* options;
    int flags;
    const char* mode;
    const char* model;
  };
  const Case cases[] = {
      {"", 0, "LEVENSHTEIN", "MAXIMUM"},
      {"-no_glob", 1, "LEVENSHTEIN", "MAXIMUM"},
      {"-transpose", 2, "LEVENSHTEIN", "MAXIMUM"},
      {"-transpose -no_glob", 3, "LEVENSHTEIN", "MAXIMUM"},
      {"-no_glob -transpose -model QUERY", 3, "LEVENSHTEIN", "QUERY"},
  };
  for (const Case& c : cases) {
    std::string handle = eval(std::string("TeraQuery::edit_distance maier ") + c.options);
    EXPECT_STREQ(tie_type(std::stoll(handle)), "P17TeraStandardQuery");
    auto* q = static_cast<TeraStandardQuery*>(
        tie_lookup(std::stoll(handle), tie_type_name<TeraStandardQuery*>()));
    ASSERT_NE(q, nullptr) << c.options;
    EXPECT_EQ(q->get_options(), c.flags) << c.options;
    EXPECT_STREQ(TeraEval::get_mode_name(q->get_mode()), c.mode) << c.options;
    EXPECT_STREQ(TeraEval::get_model_name(q->get_model()), c.model) << c.options;
    EXPECT_EQ(q->get_map(), TeraMap::get_ident_map());
    eval("~TeraQuery " + handle);
    EXPECT_EQ(tie_type(std::stoll(handle)), nullptr);
  }
}

// A result filled from Tcl with TeraResult::add lists as the same result filled in C++.
TEST_F(PltieResultList, FilledFromTclListsAsFilledInCpp) {
  std::mt19937 rng(5);
  for (int round = 0; round < 60; ++round) {
    Model m = random_model(rng);
    for (Cand& c : m.cands) {
      // TeraResult::add makes single candidates.
      if (c.kind != Cand::kSingle) {
        c.kind = Cand::kSingle;
        c.ids = {static_cast<uint32_t>(rng() % 100000)};
      }
    }
    Tcl_Obj* from_cpp = list(build(m), false);
    std::string handle = eval("TeraResult -min 0 -cands " + std::to_string(m.max_cands) + " model");
    for (const Cand& c : m.cands) {
      Tcl_Obj* words[5] = {Tcl_NewStringObj("TeraResult::add", -1),
                           Tcl_NewStringObj(handle.c_str(), -1), Tcl_NewIntObj(c.quality),
                           Tcl_NewWideIntObj(c.ids[0]),
                           Tcl_NewStringObj(c.text ? c.text->c_str() : "", -1)};
      int n = c.text ? 5 : 4;  // no string word: a null string
      for (Tcl_Obj* w : words) Tcl_IncrRefCount(w);
      EXPECT_EQ(Tcl_EvalObjv(interp, n, words, TCL_EVAL_GLOBAL), TCL_OK)
          << Tcl_GetStringResult(interp);
      for (Tcl_Obj* w : words) Tcl_DecrRefCount(w);
    }
    eval("TeraResult::list " + handle);
    EXPECT_STREQ(Tcl_GetString(Tcl_GetObjResult(interp)), Tcl_GetString(from_cpp)) << round;
    Tcl_DecrRefCount(from_cpp);
  }
}

}  // namespace
