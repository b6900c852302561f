package com.quorvent.jie;

/**
 * The candidates of one quality within a {@link TeraResult}. Only the walk hands groups out;
 * each keeps the object it came from alive. After a change of its result's lists a group
 * raises {@link JieException} "Cannot reference a deleted Jie object!".
 *
 * <p>Threads: an object may be handed from one thread to another, but does not work on two
 * calls at once: calls on it (and on the objects taken from it) from several threads wait for
 * each other. {@link #close} may come from any thread at any time: a call running on the object
 * finishes first.
 */
public class TeraCandGroup extends JieObject {
  /**
   * Natives make their objects through this constructor.
   *
   * @param ref 0
   */
  TeraCandGroup(long ref) {
    super(ref);
  }

  @Override
  public synchronized native void destroy(boolean immediate);

  /**
   * Takes over what {@code other} holds.
   *
   * @param other the group
   */
  public synchronized native void copyInstance(TeraCandGroup other);

  /**
   * The group's first candidate.
   *
   * @return a candidate object that keeps this group alive; null for none
   */
  public native TeraCand getFirstCand();

  /**
   * The next group of the result.
   *
   * @return a group object that keeps this one alive; null after the last
   */
  public native TeraCandGroup getNext();

  /**
   * The group's quality.
   *
   * @return 0 to 255
   */
  public native int getValue();

  /**
   * The number of candidates of the group.
   *
   * @return the count
   */
  public native int getNumCands();

  /**
   * The number of candidates of the result with a better quality.
   *
   * @return the count
   */
  public native int getNumBetter();
}
