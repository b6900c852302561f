package com.quorvent.jie;

/**
 * An empty result record of a fixed number of fields.
 *
 * <p>Threads: an object may be handed from one thread to another, but does not work on two
 * calls at once: calls on it (and on the objects taken from it) from several threads wait for
 * each other. {@link #close} may come from any thread at any time: a call running on the object
 * finishes first.
 */
public class DastRecord extends JieObject {
  /**
   * An empty record, owned by this object.
   *
   * @param numFields the number of fields, 0 to 255
   */
  public DastRecord(int numFields) {
    super(0);
    createInstance(numFields);
  }

  /**
   * Natives make their objects through this constructor.
   *
   * @param ref 0
   */
  DastRecord(long ref) {
    super(ref);
  }

  private native void createInstance(int numFields);

  @Override
  public synchronized native void destroy(boolean immediate);

  /**
   * Takes over what {@code other} owns.
   *
   * @param other the record to take over
   */
  public synchronized native void copyInstance(DastRecord other);
}
