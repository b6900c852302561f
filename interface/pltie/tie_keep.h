#pragma once
// Results that outlive the index they were recalled from: their queries score against the
// index's map (and transform), their resolved candidates point at its id lists. Every index
// module of the face hands its results over here before the script gets them.
//
//   tie_own_ids(result);                                 // id lists copied into the result
//   tie_keep_owner(result, indexes().share(index));      // the query keeps the index

#include <memory>

class TeraResult;

// Resolved candidates get copies, in the result's arena, of the id lists they point at.
void tie_own_ids(TeraResult* result);

// The result's query (if any) keeps `owner` until the query goes; it answers as before.
void tie_keep_owner(TeraResult* result, std::shared_ptr<const void> owner);
