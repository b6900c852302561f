package com.quorvent.jie;

/** A query word compared with texts under a matching mode and a scoring model. */
public class TeraStandardQuery extends JieObject {
  public TeraStandardQuery(long ref) {
    super(ref);
  }

  @Override
  public synchronized native void destroy(boolean immediate);

  public synchronized native void copyInstance(TeraStandardQuery other);
}
