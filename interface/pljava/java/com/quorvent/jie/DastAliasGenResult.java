package com.quorvent.jie;

/** The aliases a generator produces for one new value of an instant update, newest first. */
public class DastAliasGenResult extends JieObject {
  public DastAliasGenResult(long ref) {
    super(ref);
  }

  @Override
  public native void destroy(boolean immediate);

  public native void copyInstance(DastAliasGenResult other);
}
