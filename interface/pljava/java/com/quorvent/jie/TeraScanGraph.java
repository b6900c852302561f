package com.quorvent.jie;

/** The findings of one multi-word query, as edges between the query's word gaps. */
public class TeraScanGraph extends JieObject {
  public TeraScanGraph(long ref) {
    super(ref);
  }

  @Override
  public native void destroy(boolean immediate);

  public native void copyInstance(TeraScanGraph other);
}
