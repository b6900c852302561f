package com.quorvent.jie;

/** The candidates of one quality within a result. */
public class TeraCandGroup extends JieObject {
  public TeraCandGroup(long ref) {
    super(ref);
  }

  @Override
  public synchronized native void destroy(boolean immediate);

  public synchronized native void copyInstance(TeraCandGroup other);
}
