package com.quorvent.jie;

/** One word prepared through a character map and compared with many texts. */
public class TeraWord extends JieObject {
  public TeraWord(long ref) {
    super(ref);
  }

  @Override
  public native void destroy(boolean immediate);

  public native void copyInstance(TeraWord other);
}
