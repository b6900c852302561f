package com.quorvent.jie;

/** A record of a session result: field strings, infos and qualities. */
public class DastRecord extends JieObject {
  public DastRecord(long ref) {
    super(ref);
  }

  @Override
  public synchronized native void destroy(boolean immediate);

  public synchronized native void copyInstance(DastRecord other);
}
