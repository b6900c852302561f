package com.quorvent.jie;

/** One node of a scan graph: a word gap of the query with the edges leaving it. */
public class TeraScanNode extends JieObject {
  public TeraScanNode(long ref) {
    super(ref);
  }

  @Override
  public synchronized native void destroy(boolean immediate);

  public synchronized native void copyInstance(TeraScanNode other);
}
