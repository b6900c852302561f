#pragma once
// The record-base cases of the kernel oracle (kernel_oracle_base.cpp), answered straight on the
// kernel, and what they use of the oracle's main file.

#include <nlohmann/json.hpp>

class DastBase;
class TeraMap;

// The compiled map of a request's "map" and "recipe" (kernel_oracle.cpp).
const TeraMap* oracle_recipe_map(const nlohmann::json& request);

// The cases whose name starts with "base_":
//   {"case": "base_plan", "dir": d, "tsv": path, "stem": s, "fields": [{"name", "type",
//    "preset": "ident"|"term"|"phrase"|"integer"|"double"|"", "max_edit", "separators", "map",
//    "recipe"}], "queries": [[field, query, call], ...], "loaded": {"base": path, "access":
//    {name: path}, "mode": m} | null}
//     -> {"built": view, "loaded": view | null}: a base built in C++ from the plan, and the
//        face's saved base loaded by the kernel, each as every getter, record and recall reads it
//   {"case": "base_file", "base": path, "access": {name: path}, "mode": m, "queries": [...]}
//     -> {"loaded": view}
//   {"case": "base_options", "methods": [...], "generators": [...]}
//     -> {"methods": {name: {recall_defaults, build_defaults, recall_help, build_help}},
//         "generators": {name: defaults | null}, "modes": [...]}
//   {"case": "base_detect", "calls": [[setter, n, args...], ...]} -> {"answers": [rc, ...]}
//   {"case": "base_detector_file", "dir": d, "path": p, "type": t} -> {"dumped": rc}: fields
//    "a" and "b", one detector "det" of type t over "a", no records, saved to p
nlohmann::json base_answer(const nlohmann::json& request);

// A saved base read back: {"base": path, "access": {name: path}, "mode": m}. The caller holds
// its one reference (`destroy`).
DastBase* oracle_load_base(const nlohmann::json& loaded);
