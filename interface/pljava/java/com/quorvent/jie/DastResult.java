package com.quorvent.jie;

/**
 * The answer of a session command: a status entry and the candidates (alternatives) of each
 * field, the suggested records, and the result-wide values. {@link #getFieldStatus},
 * {@link #getAlt}, {@link #getAltField} and {@link #getSugg} hand out inner objects that keep
 * this result alive. A list operation makes the objects taken before from that list raise
 * {@link JieException} "Cannot reference a deleted Jie object!": the suggestions for the
 * operations on suggestions, the candidates for those on candidates, and all of them for
 * {@link #concat}, {@link #merge} and {@link #resort}. A negative int result raises
 * "Negative value returned" and is still returned unless a method says otherwise.
 *
 * <p>Threads: an object may be handed from one thread to another, but does not work on two
 * calls at once: calls on it (and on the objects taken from it) from several threads wait for
 * each other. {@link #close} may come from any thread at any time: a call running on the object
 * finishes first.
 */
public class DastResult extends JieObject {
  /**
   * An empty result, owned by this object.
   *
   * @param numFields the number of fields, 0 to 255
   */
  public DastResult(int numFields) {
    super(0);
    createInstance(numFields);
  }

  /**
   * Natives make their objects through this constructor.
   *
   * @param ref 0
   */
  DastResult(long ref) {
    super(ref);
  }

  private native void createInstance(int numFields);

  @Override
  public synchronized native void destroy(boolean immediate);

  /**
   * Takes over what {@code other} owns.
   *
   * @param other the result to take over
   */
  public synchronized native void copyInstance(DastResult other);

  /** @return whether a redo is possible */
  public native boolean canRedo();

  /** @return whether an undo is possible */
  public native boolean canUndo();

  /** @return the reason text */
  public native String getReason();

  /** @return the rule text, null (no exception) when none is set */
  public native String getRule();

  /** @return the current field, negative included (no exception) */
  public native int getCurrField();

  /** @return the category */
  public native int getCategory();

  /** @return the candidate count of the current field, 0 without one */
  public native int getNumAlts();

  /** @return the number of fields */
  public native int getNumFields();

  /** @return the number of suggestions */
  public native int getNumSuggs();

  /** @return the context size as stored, -1 in a new result (no exception) */
  public native int getSizeContext();

  /**
   * @param size the context size
   * @return 0
   */
  public native int setSizeContext(int size);

  /**
   * @param field a field
   * @return its candidate count; 0 outside the fields
   */
  public native int getNumAltsField(int field);

  /**
   * @param field a field, negative for the current one
   * @return the sum of its candidates' hit counts
   */
  public native int sumAltHits(int field);

  /**
   * Appends blank candidates to a field.
   *
   * @param field the field, negative for the current one
   * @param num how many, not negative
   * @return the field's count before
   */
  public native int addCands(int field, int num);

  /**
   * Appends blank candidates to the current field.
   *
   * @param num how many, not negative
   * @return the field's count before
   */
  public native int addFocusCands(int num);

  /**
   * Inserts or appends blank suggestions.
   *
   * @param num how many, not negative
   * @param position where; beyond the count the list is filled up to position + num
   * @return the new number of suggestions
   */
  public native int addSuggs(int num, int position);

  /**
   * @param rank the number of suggestions kept
   * @return the number removed
   */
  public native int cut(int rank);

  /**
   * @param field a field
   * @param rank the number of candidates kept
   * @return 0
   */
  public native int cutCands(int field, int rank);

  /**
   * @param oldPos from
   * @param newPos to
   * @return 0
   */
  public native int moveSugg(int oldPos, int newPos);

  /**
   * @param rank a candidate of the current field
   * @return the field's new count
   */
  public native int removeCand(int rank);

  /**
   * @param field a field, negative for the current one
   * @param rank a candidate
   * @return the field's new count
   */
  public native int removeCandIdx(int field, int rank);

  /**
   * @param rank a suggestion
   * @return the new number of suggestions
   */
  public native int removeSugg(int rank);

  /** @return 0 after sorting suggestions and candidates */
  public native int resort();

  /**
   * @param category the category
   * @return 0
   */
  public native int setCategory(int category);

  /**
   * @param from the first suggestion shuffled
   * @param to the end of the range
   * @return to - from
   */
  public native int shuffleSuggs(int from, int to);

  /**
   * @param field a field, negative for the current one
   * @return the new candidate count
   */
  public native int dedupCands(int field);

  /**
   * @param field a field, negative for the current one
   * @return the new number of suggestions
   */
  public native int dedupSuggs(int field);

  /**
   * @param field a field, negative for the current one
   * @return the new number of suggestions
   */
  public native int groupSuggs(int field);

  /**
   * @param first a suggestion
   * @param second another
   * @return 0
   */
  public native int swapSuggs(int first, int second);

  /**
   * @param rank a candidate of the current field
   * @return it, a part of this result
   */
  public native DastCandidate getAlt(int rank);

  /**
   * @param field a field
   * @param rank a candidate
   * @return it, a part of this result
   */
  public native DastCandidate getAltField(int field, int rank);

  /**
   * @param field a field
   * @return its status entry, a part of this result
   */
  public native DastStatus getFieldStatus(int field);

  /**
   * @param rank a suggestion
   * @return it, a part of this result; null (no exception) outside the suggestions
   */
  public native DastSuggestion getSugg(int rank);

  /**
   * Appends the other result, which is consumed: it reaches no result afterwards. An other
   * that is a part of something else, or this result itself, is refused and left as it was.
   *
   * @param other the result to append
   * @return 0
   */
  public native int concat(DastResult other);

  /**
   * Merges the other result in quality order, dropping duplicate records; consumed as by
   * {@link #concat}.
   *
   * @param other the result to merge
   * @return 0
   */
  public native int merge(DastResult other);

  /**
   * Removes every suggestion whose value of the field equals the string.
   *
   * @param field a field
   * @param string the value
   * @return 0
   */
  public native int filter(int field, String string);

  /**
   * @param cand a candidate of this result
   * @param quality 0 to 255
   * @return 0
   */
  public native int setQuality(DastCandidate cand, int quality);

  /**
   * @param field a field
   * @param rank a candidate
   * @param quality 0 to 255
   * @return 0
   */
  public native int setQualityIdx(int field, int rank, int quality);

  /**
   * @param jreason the reason text
   * @return 0
   */
  public native int setReason(String jreason);

  /**
   * @param jrule the rule text
   * @return 0
   */
  public native int setRule(String jrule);

  /**
   * @param cand a candidate of this result
   * @param newRep its new representation
   * @return 0
   */
  public native int setRep(DastCandidate cand, String newRep);

  /**
   * @param field a field
   * @param rank a candidate
   * @param newRep its new representation
   * @return 0
   */
  public native int setRepIdx(int field, int rank, String newRep);
}
