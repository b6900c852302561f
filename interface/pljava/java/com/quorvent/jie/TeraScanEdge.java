package com.quorvent.jie;

/** One edge of a scan graph: a stretch of the query with the result of looking it up. */
public class TeraScanEdge extends JieObject {
  public TeraScanEdge(long ref) {
    super(ref);
  }

  @Override
  public synchronized native void destroy(boolean immediate);

  public synchronized native void copyInstance(TeraScanEdge other);
}
