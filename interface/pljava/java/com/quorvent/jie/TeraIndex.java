package com.quorvent.jie;

/** A string table: strings by id, sortable under a collation and searched. */
public class TeraIndex extends JieObject {
  public TeraIndex(long ref) {
    super(ref);
  }

  @Override
  public synchronized native void destroy(boolean immediate);

  public synchronized native void copyInstance(TeraIndex other);
}
