package com.quorvent.jie;

/**
 * One combination of a session template: how its session fields are evaluated together, in
 * the fixed form (input fields with weights and a logic) or the free form (a
 * {@link DareFlexConfig}). A session hands out its combinations as inner objects that keep the
 * session alive; once the session is configured again they raise {@link JieException}
 * "Cannot reference a deleted Jie object!". A combination made here holds the kernel's
 * defaults and serves as a holder of settings for {@link #copy}. A negative int result raises
 * "Negative value returned" and a null String "No string returned", and the value is still
 * returned, unless a method says otherwise; on a free-form combination the fixed-form methods
 * answer -1 or null.
 *
 * <p>Threads: an object may be handed from one thread to another, but does not work on two
 * calls at once: calls on it (and on the objects taken from it) from several threads wait for
 * each other. {@link #close} may come from any thread at any time: a call running on the object
 * finishes first.
 */
public class DastCombination extends JieObject {
  /** A fixed-form combination with the kernel's defaults, owned by this object. */
  public DastCombination() {
    super(0);
    createInstance();
  }

  /**
   * Natives make their objects through this constructor.
   *
   * @param ref 0
   */
  DastCombination(long ref) {
    super(ref);
  }

  private native void createInstance();

  @Override
  public synchronized native void destroy(boolean immediate);

  /**
   * Takes over what {@code other} owns.
   *
   * @param other the combination to take over
   */
  public synchronized native void copyInstance(DastCombination other);

  /** @return the id; -1 for a combination of no template */
  public native int getId();

  /** @return the sum of the input field weights (fixed form) */
  public native int getSumWeights();

  /** @return the collection threshold (no exception when negative) */
  public native int getCollectThresh();

  /** @return the whole-record minimum quality of the part in use */
  public native int getMinQuality();

  /** @return the whole-record maximum distance of the part in use */
  public native int getMaxDistance();

  /** @return the maximum number of suggestions of the part in use */
  public native int getNumSuggs();

  /** @return the number of input fields (fixed form) */
  public native int getNumFields();

  /**
   * @param index an input field, 0 to {@link #getNumFields} - 1
   * @return its name; null for another index
   */
  public native String getFieldName(int index);

  /**
   * @param index an input field, 0 to {@link #getNumFields} - 1
   * @return its weight; -1 for another index
   */
  public native int getFieldWeight(int index);

  /** @return the logic text; null (no exception) when none is set or in the free form */
  public native String getLogic();

  /**
   * Takes over type, name, collection threshold and the part of the other's type; the id
   * stays. Copying from this combination itself changes nothing.
   *
   * @param combi the combination to copy
   * @return 0, negative when the other's logic does not parse again
   */
  public native int copy(DastCombination combi);

  /**
   * Sets the id, the thresholds of the fixed-form part and one input field per weight, named
   * by its position.
   *
   * @param id the id
   * @param weights one weight per input field, each 0 to 255
   * @param minQuality the minimum quality
   * @param maxDistance the maximum distance
   * @param numSuggs the maximum number of suggestions
   * @param collectThresh the collection threshold
   * @return 0; -1 for a weight outside 0 to 255 or a free-form combination
   */
  public native int set(
      int id, int[] weights, int minQuality, int maxDistance, int numSuggs, int collectThresh);

  /**
   * @param collectThresh the collection threshold
   * @return the value (no exception when negative)
   */
  public native int setCollectThresh(int collectThresh);

  /**
   * Sets the minimum quality of both parts.
   *
   * @param minQuality the value
   * @return the value
   */
  public native int setMinQuality(int minQuality);

  /**
   * Sets the maximum distance of both parts.
   *
   * @param maxDistance the value
   * @return the value
   */
  public native int setMaxDistance(int maxDistance);

  /**
   * Sets the maximum number of suggestions of both parts.
   *
   * @param numSuggs the value
   * @return the value
   */
  public native int setNumSuggs(int numSuggs);

  /**
   * @param index an input field
   * @param name its new name
   * @return index; -1 for another index or in the free form
   */
  public native int setFieldName(int index, String name);

  /**
   * @param index an input field
   * @param weight its new weight, 0 to 255
   * @return the weight; -1 (nothing changed) for another index or weight or in the free form
   */
  public native int setFieldWeight(int index, int weight);

  /**
   * @param logic the new logic text, such as "(NAME&amp;CITY)"
   * @return 0 when it parses; negative when it does not (the text is kept) or in the free form
   */
  public native int setLogic(String logic);

  /** @return the free-form part, an inner object that keeps this combination alive */
  public native DareFlexConfig getFlexConfig();

  /** @return the name */
  public native String getName();
}
