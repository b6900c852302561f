package com.quorvent.jie;

/** The state of one session field in a session result. */
public class DastStatus extends JieObject {
  public DastStatus(long ref) {
    super(ref);
  }

  @Override
  public synchronized native void destroy(boolean immediate);

  public synchronized native void copyInstance(DastStatus other);
}
