package com.quorvent.jie;

/** Finds decomposition aliases in a query log and appends them to an alias file. */
public class TeraMultiAlias extends JieObject {
  public TeraMultiAlias(long ref) {
    super(ref);
  }

  @Override
  public synchronized native void destroy(boolean immediate);

  public synchronized native void copyInstance(TeraMultiAlias other);
}
