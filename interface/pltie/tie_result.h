#pragma once
// The text-search result of the Tcl face: the converters that turn results, candidates, quality
// groups and id arrays into Tcl lists (every command that answers a result as a list uses
// them), and the small string set `TeraInsert` that results are evaluated into. The commands
// of the module `tie_result` are in tie_result.cpp.
//
// Result list form: one element per candidate, groups best first, each {string quality infos}:
// "-BLANK-" stands for an empty string, "%%%UNDEF%%%" for a null one; infos are the candidate's
// ids, or for a candidate without id array a list holding only its count.

#include <tcl.h>

#include <cstdint>

#include "kernel/ace/ace_bigtree.h"
#include "support/tie/tie_types.h"

class TeraCand;
class TeraResult;

TIE_TYPE_NAME(TeraStandardQuery, 17);
TIE_TYPE_NAME(TeraInsert, 10);

// An ordered set of string keys with one 64-bit value per key; `TeraResult::eval` scores every
// key with its value as the candidate's id. Adds nothing to the tree.
class TeraInsert : public AceBigTree<long long> {};

// A list of the `count` ids at `infos`; without array ({count}) when `infos` is null.
Tcl_Obj* tcl_info_list(const uint32_t* infos, int count);
// {string quality infos} of one candidate.
Tcl_Obj* tcl_tcand(int quality, const TeraCand* cand);
// {quality count} per group, best first (the groups are ordered so first).
Tcl_Obj* tera_qualities(TeraResult* result);
// The result list form. With `limit`, listing stops at the first group (best first) holding
// more than half of the result's maximum number of candidates. Erases the result's handle
// (and the handles of its parts) and deletes it.
Tcl_Obj* result2list(TeraResult* result, int limit);
