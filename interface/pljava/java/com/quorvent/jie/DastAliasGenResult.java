package com.quorvent.jie;

/** The aliases a generator produces for one new value of an instant update, newest first. */
public class DastAliasGenResult extends JieObject {
  public DastAliasGenResult(long ref) {
    super(ref);
  }

  @Override
  public synchronized native void destroy(boolean immediate);

  public synchronized native void copyInstance(DastAliasGenResult other);
}
