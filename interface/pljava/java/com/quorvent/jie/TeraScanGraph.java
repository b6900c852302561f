package com.quorvent.jie;

/** The findings of one multi-word query, as edges between the query's word gaps. */
public class TeraScanGraph extends JieObject {
  public TeraScanGraph(long ref) {
    super(ref);
  }

  @Override
  public synchronized native void destroy(boolean immediate);

  public synchronized native void copyInstance(TeraScanGraph other);
}
