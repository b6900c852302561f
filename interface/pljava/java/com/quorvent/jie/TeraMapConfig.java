package com.quorvent.jie;

/** The builder of a character map: tokens, character classes and their mappings. */
public class TeraMapConfig extends JieObject {
  public TeraMapConfig(long ref) {
    super(ref);
  }

  @Override
  public native void destroy(boolean immediate);

  public native void copyInstance(TeraMapConfig other);
}
