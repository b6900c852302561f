package com.quorvent.jie;

/** Marks the found words of a query in a document's text. */
public class DastTeaser extends JieObject {
  public DastTeaser(long ref) {
    super(ref);
  }

  @Override
  public synchronized native void destroy(boolean immediate);

  public synchronized native void copyInstance(DastTeaser other);
}
