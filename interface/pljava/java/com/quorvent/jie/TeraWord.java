package com.quorvent.jie;

/** One word prepared through a character map and compared with many texts. */
public class TeraWord extends JieObject {
  public TeraWord(long ref) {
    super(ref);
  }

  @Override
  public synchronized native void destroy(boolean immediate);

  public synchronized native void copyInstance(TeraWord other);
}
