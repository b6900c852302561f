#pragma once
// The collection heap of a free-form evaluation: one ascending sweep over the records that the
// candidates' iterators reach, keeping per base field a field stack that decides whether
// another hit of that field may count at the current record (dare_flex_stack.h).

class DareFlexHeap {
 public:
  class FieldStack;
  class AdditiveIntervalFieldStack;
  class ExclusiveIntervalFieldStack;
  class AdditiveSingleFieldStack;
  class ExclusiveSingleFieldStack;
};
