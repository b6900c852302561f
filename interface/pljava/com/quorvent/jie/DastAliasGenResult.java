package com.quorvent.jie;

/** The aliases that a Java alias generator hands back for one text. */
public class DastAliasGenResult extends JieObject {
  public DastAliasGenResult(long ref) {
    super(ref);
  }

  @Override
  public native void destroy(boolean immediate);

  public native void copyInstance(DastAliasGenResult other);
}
