package com.quorvent.jie;

/** The candidates of one quality within a result. */
public class TeraCandGroup extends JieObject {
  public TeraCandGroup(long ref) {
    super(ref);
  }

  @Override
  public native void destroy(boolean immediate);

  public native void copyInstance(TeraCandGroup other);
}
