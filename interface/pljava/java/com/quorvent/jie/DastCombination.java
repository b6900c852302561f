package com.quorvent.jie;

/** One combination of a session template: how its session fields are evaluated together. */
public class DastCombination extends JieObject {
  public DastCombination(long ref) {
    super(ref);
  }

  @Override
  public synchronized native void destroy(boolean immediate);

  public synchronized native void copyInstance(DastCombination other);
}
