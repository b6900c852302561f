package com.quorvent.jie;

/** The error-tolerant word index. */
public class TeraEdit extends JieObject {
  public TeraEdit(long ref) {
    super(ref);
  }

  @Override
  public synchronized native void destroy(boolean immediate);

  public synchronized native void copyInstance(TeraEdit other);
}
