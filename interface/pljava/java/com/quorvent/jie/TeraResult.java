package com.quorvent.jie;

/** The candidates of one lookup, grouped by quality. */
public class TeraResult extends JieObject {
  public TeraResult(long ref) {
    super(ref);
  }

  @Override
  public synchronized native void destroy(boolean immediate);

  public synchronized native void copyInstance(TeraResult other);
}
