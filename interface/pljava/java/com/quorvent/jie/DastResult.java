package com.quorvent.jie;

/** The answer of a session command: field statuses, alternatives and suggestions. */
public class DastResult extends JieObject {
  public DastResult(long ref) {
    super(ref);
  }

  @Override
  public synchronized native void destroy(boolean immediate);

  public synchronized native void copyInstance(DastResult other);
}
