package com.quorvent.jie;

/** A phrase of words prepared through a character map. */
public class TeraWords extends JieObject {
  public TeraWords(long ref) {
    super(ref);
  }

  @Override
  public synchronized native void destroy(boolean immediate);

  public synchronized native void copyInstance(TeraWords other);
}
