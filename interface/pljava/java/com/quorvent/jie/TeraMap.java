package com.quorvent.jie;

/** A character map: how texts become the token strings that every index compares. */
public class TeraMap extends JieObject {
  public TeraMap(long ref) {
    super(ref);
  }

  @Override
  public native void destroy(boolean immediate);

  public native void copyInstance(TeraMap other);
}
