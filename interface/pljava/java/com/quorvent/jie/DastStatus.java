package com.quorvent.jie;

/**
 * The status entry of one field of a {@link DastResult}, or a stand-alone empty one. One
 * handed out by {@link DastResult#getFieldStatus} keeps the result alive and is refused once
 * the result's status list changes.
 *
 * <p>Threads: an object may be handed from one thread to another, but does not work on two
 * calls at once: calls on it (and on the objects taken from it) from several threads wait for
 * each other. {@link #close} may come from any thread at any time: a call running on the object
 * finishes first.
 */
public class DastStatus extends JieObject {
  /** An empty stand-alone entry, owned by this object. */
  public DastStatus() {
    super(0);
    createInstance();
  }

  /**
   * Natives make their objects through this constructor.
   *
   * @param ref 0
   */
  DastStatus(long ref) {
    super(ref);
  }

  private native void createInstance();

  @Override
  public synchronized native void destroy(boolean immediate);

  /**
   * Takes over what {@code other} owns.
   *
   * @param other the entry to take over
   */
  public synchronized native void copyInstance(DastStatus other);

  /** @return the best quality */
  public native int bestCandidate();

  /** @return the state */
  public native int getStatus();

  /** @return the record count */
  public native int numRecords();

  /** @return the query string */
  public native String getString();

  /** @return the call mode, null (no exception) for one without a name */
  public native DastSession.Mode getMode();
}
