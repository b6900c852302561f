package com.quorvent.jie;

/**
 * One suggested record of a {@link DastResult}, handed out by {@link DastResult#getSugg}; it
 * keeps the result alive and is refused once the result's suggestion list changes. A negative
 * int result raises {@link JieException} "Negative value returned" and is still returned.
 *
 * <p>Threads: an object may be handed from one thread to another, but does not work on two
 * calls at once: calls on it (and on the objects taken from it) from several threads wait for
 * each other. {@link #close} may come from any thread at any time: a call running on the object
 * finishes first.
 */
public class DastSuggestion extends JieObject {
  /**
   * Natives make their objects through this constructor.
   *
   * @param ref 0
   */
  DastSuggestion(long ref) {
    super(ref);
  }

  @Override
  public synchronized native void destroy(boolean immediate);

  /**
   * Takes over what {@code other} owns.
   *
   * @param other the suggestion to take over
   */
  public synchronized native void copyInstance(DastSuggestion other);

  /**
   * Replaces the record by a copy of the source's; a copy onto itself changes nothing.
   *
   * @param source a suggestion of a result with as many fields
   * @return 0
   */
  public native int copy(DastSuggestion source);

  /**
   * @param field a field
   * @return its string, "" when unset
   */
  public native String getFieldRep(int field);

  /** @return the field qualities */
  public native int[] getQualities();

  /** @return the overall quality */
  public native int getQuality();

  /**
   * @param field a field
   * @return its quality
   */
  public native int getFieldQuality(int field);

  /** @return the record id */
  public native int getRecordId();

  /** @return the field strings, null elements in a blank record */
  public native String[] getRep();

  /**
   * @param field a field
   * @param quality 0 to 255
   * @return 0
   */
  public native int setFieldQuality(int field, int quality);

  /**
   * @param quality 0 to 255
   * @return the quality
   */
  public native int setQuality(int quality);

  /**
   * @param field a field
   * @param rep its new string
   * @return 0
   */
  public native int setRep(int field, String rep);

  /**
   * @param info the record info
   * @return 0
   */
  public native int setRecordInfo(String info);

  /**
   * @param info appended after one blank; "" changes nothing
   * @return 0
   */
  public native int appendRecordInfo(String info);

  /** @return the record info, "" when none */
  public native String getRecordInfo();

  /**
   * @param field a field
   * @return its info, "" when unset
   */
  public native String getFieldInfo(int field);

  /**
   * @param field a field
   * @param info its new info
   * @return 0
   */
  public native int setFieldInfo(int field, String info);
}
