#pragma once
// The character maps of the Tcl face: who owns the maps that scripts see, and how an object
// that keeps a map beyond one call (a query now; words, phrases and multi-word builds later)
// holds it. The commands of the module `tie_map` are in tie_map.cpp.
//
// A map the script makes (`TeraMap`, `TeraMapConfig::compile`) is held by shares: the script's
// handle is one, every keeper takes another with `tie_map_share`, and `~TeraMap` only drops the
// script's, so a map is freed when the last of them goes, never while a query still reads it.
// Maps the script does not own (the debug map, maps lent by an index) come as shares that free
// nothing: their owner keeps them.
//
//   std::shared_ptr<const TeraMap> keep = tie_map_share(map);   // before the handle can go

#include <memory>

#include "support/tie/tie_types.h"

TIE_TYPE_NAME(TeraMapConfig, 13);

// Makes `map` (new, or null) the script's: registers the script's share of it; the map itself.
// Every command that hands a script a map of its own goes through here: `~TeraMap` frees only
// maps the script holds a share of.
TeraMap* tie_map_own(TeraMap* map);
// A share of `map` for an object that keeps it: of the script's maps a counted one, of every
// other map (also null) one that frees nothing.
std::shared_ptr<const TeraMap> tie_map_share(const TeraMap* map);
// What an object that reads `map` beyond the call keeps: a share of the script's maps and of the
// debug map, a copy of a map lent by another object (which may go first); null for null. Throws
// AceException when the copy cannot be made.
std::shared_ptr<const TeraMap> tie_map_keep(const TeraMap* map);
// True when the script holds a share of `map` (a map it made): the only maps a command may write
// into; the debug map and maps lent or entered by other objects are read only.
bool tie_map_writable(const TeraMap* map);
// Drops the script's share of `map`: the map is freed unless a keeper holds it. False when the
// script holds no share of it.
bool tie_map_release(const TeraMap* map);
// The first base of a kernel object that reads a map beyond one call (a query, a compiled word):
// the share is made before the object and goes after it.
//
//   class TieMapQuery : private TieMapKeeper, public TeraStandardQuery { ... };
struct TieMapKeeper {
  std::shared_ptr<const TeraMap> map;
};
// The module's map for quick tests, made on first use and kept for the process.
const TeraMap* tie_debug_map();
