package com.quorvent.jie;

/** One candidate of a result: its text and record ids. */
public class TeraCand extends JieObject {
  public TeraCand(long ref) {
    super(ref);
  }

  @Override
  public synchronized native void destroy(boolean immediate);

  public synchronized native void copyInstance(TeraCand other);
}
