#pragma once
// Generations of kernel objects whose lists Java walks through inner objects (a lookup
// result's groups and candidates, later a session result's entries). Every native that changes
// such a list bumps its owner's generation; an inner object made during a walk carries its
// owner and the generation of the moment in its wrapper (`JieWrap::origin`, `stamp`), and a
// native on it first checks that the two still agree. An object made before a change thus
// raises "Cannot reference a deleted Jie object!" instead of reading a list entry that the
// change may have freed.
//
//   uint64_t now = jie_generation(result);      // stamp of a group handed out now
//   jie_bump_generation(result);                // after result->expand()
//   jie_check_generation(wrap);                 // throws AceException once they differ

#include <cstdint>

class JieWrap;

// The owner's generation: 0 until its first change.
uint64_t jie_generation(const void* owner);
// Gives the owner a generation no earlier object of any owner carries.
void jie_bump_generation(const void* owner);
// Drops the owner's entry when the owner is deleted.
void jie_forget_generation(const void* owner);
// Throws AceException "Cannot reference a deleted Jie object!" for a wrapper whose owner
// changed its lists after the wrapper was made, or one of whose ancestors is such a wrapper
// (`JieWrap::stamped_above`); nothing for a wrapper without either.
void jie_check_generation(const JieWrap* wrap);
