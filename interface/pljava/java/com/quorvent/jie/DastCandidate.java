package com.quorvent.jie;

/** One alternative of a session field in a session result. */
public class DastCandidate extends JieObject {
  public DastCandidate(long ref) {
    super(ref);
  }

  @Override
  public synchronized native void destroy(boolean immediate);

  public synchronized native void copyInstance(DastCandidate other);
}
