package com.quorvent.jie;

/** The parallelism settings shared by record-base builds and evaluations. */
public class DastParallelResource extends JieObject {
  public DastParallelResource(long ref) {
    super(ref);
  }

  @Override
  public native void destroy(boolean immediate);

  public native void copyInstance(DastParallelResource other);
}
