package com.quorvent.jie;

/**
 * One candidate of a field of a {@link DastResult}, or a stand-alone empty one. One handed out
 * by {@link DastResult#getAlt} keeps the result alive and is refused once the result's
 * candidates change.
 *
 * <p>Threads: an object may be handed from one thread to another, but does not work on two
 * calls at once: calls on it (and on the objects taken from it) from several threads wait for
 * each other. {@link #close} may come from any thread at any time: a call running on the object
 * finishes first.
 */
public class DastCandidate extends JieObject {
  /** An empty stand-alone candidate, owned by this object. */
  public DastCandidate() {
    super(0);
    createInstance();
  }

  /**
   * Natives make their objects through this constructor.
   *
   * @param ref 0
   */
  DastCandidate(long ref) {
    super(ref);
  }

  private native void createInstance();

  @Override
  public synchronized native void destroy(boolean immediate);

  /**
   * Takes over what {@code other} owns.
   *
   * @param other the candidate to take over
   */
  public synchronized native void copyInstance(DastCandidate other);

  /** @return the hit count */
  public native int getNumHits();

  /** @return the representation */
  public native String getRep();

  /** @return the quality */
  public native int getQuality();

  /** @return the status */
  public native int getStatus();

  /**
   * @param numHits the hit count, stored also when negative
   * @return it
   */
  public native int setNumHits(int numHits);

  /**
   * @param status the status, stored also when negative
   * @return it
   */
  public native int setStatus(int status);
}
