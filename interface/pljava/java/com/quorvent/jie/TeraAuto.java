package com.quorvent.jie;

/** The automaton word index with completion. */
public class TeraAuto extends JieObject {
  public TeraAuto(long ref) {
    super(ref);
  }

  @Override
  public synchronized native void destroy(boolean immediate);

  public synchronized native void copyInstance(TeraAuto other);
}
