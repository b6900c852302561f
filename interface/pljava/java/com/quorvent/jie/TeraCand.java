package com.quorvent.jie;

/**
 * One candidate of a {@link TeraCandGroup}: its text, entry and infos. Only the walk hands
 * candidates out; each keeps the object it came from alive. After a change of its result's lists
 * a candidate raises {@link JieException} "Cannot reference a deleted Jie object!".
 *
 * <p>Threads: an object may be handed from one thread to another, but does not work on two
 * calls at once: calls on it (and on the objects taken from it) from several threads wait for
 * each other. {@link #close} may come from any thread at any time: a call running on the object
 * finishes first.
 */
public class TeraCand extends JieObject {
  /**
   * Natives make their objects through this constructor.
   *
   * @param ref 0
   */
  TeraCand(long ref) {
    super(ref);
  }

  @Override
  public synchronized native void destroy(boolean immediate);

  /**
   * Takes over what {@code other} holds.
   *
   * @param other the candidate
   */
  public synchronized native void copyInstance(TeraCand other);

  /**
   * The next candidate of the group.
   *
   * @return a candidate object that keeps this one alive; null after the last
   */
  public native TeraCand getNext();

  /**
   * The candidate's text.
   *
   * @return the text; "%%%UNDEF%%%" without one, "-BLANK-" for an empty one
   */
  public native String represent();

  /**
   * The candidate's entry.
   *
   * @return the entry
   * @throws JieException "TeraCand.getEntry: Negative value returned" for none (-1)
   */
  public native int getEntry();

  /**
   * The candidate's infos.
   *
   * @return a new array; null for none
   */
  public native int[] getInfos();
}
