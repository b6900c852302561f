package com.quorvent.jie;

/** One alternative of a session field in a session result. */
public class DastCandidate extends JieObject {
  public DastCandidate(long ref) {
    super(ref);
  }

  @Override
  public native void destroy(boolean immediate);

  public native void copyInstance(DastCandidate other);
}
