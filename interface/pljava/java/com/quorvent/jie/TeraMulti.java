package com.quorvent.jie;

/** A multi-word record index: records of several words, their ids and hit lists. */
public class TeraMulti extends JieObject {
  public TeraMulti(long ref) {
    super(ref);
  }

  @Override
  public synchronized native void destroy(boolean immediate);

  public synchronized native void copyInstance(TeraMulti other);
}
