package com.quorvent.jie;

/** The free-form configuration of a combination or a session field. */
public class DareFlexConfig extends JieObject {
  public DareFlexConfig(long ref) {
    super(ref);
  }

  @Override
  public synchronized native void destroy(boolean immediate);

  public synchronized native void copyInstance(DareFlexConfig other);
}
