package com.quorvent.jie;

/** The parallelism settings shared by record-base builds and evaluations. */
public class DastParallelResource extends JieObject {
  public DastParallelResource(long ref) {
    super(ref);
  }

  @Override
  public synchronized native void destroy(boolean immediate);

  public synchronized native void copyInstance(DastParallelResource other);
}
