package com.quorvent.jie;

/** A query word compared with texts under a matching mode and a scoring model. */
public class TeraStandardQuery extends JieObject {
  public TeraStandardQuery(long ref) {
    super(ref);
  }

  @Override
  public native void destroy(boolean immediate);

  public native void copyInstance(TeraStandardQuery other);
}
