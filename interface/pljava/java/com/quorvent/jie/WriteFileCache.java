package com.quorvent.jie;

/** Writes document texts into document files and hands back their references. */
public class WriteFileCache extends JieObject {
  public WriteFileCache(long ref) {
    super(ref);
  }

  @Override
  public synchronized native void destroy(boolean immediate);

  public synchronized native void copyInstance(WriteFileCache other);
}
