package com.quorvent.jie;

/** A built record base. */
public class DastBase extends JieObject {
  /** How a base or access file is loaded; {@code cEnum} is the kernel's load mode. */
  public enum Memory {
    LOADED(0), MAPPED(1), LOCKED(2), TOUCHED(3);

    public final int cEnum;

    Memory(int value) {
      cEnum = value;
    }
  }

  public DastBase(long ref) {
    super(ref);
  }

  @Override
  public synchronized native void destroy(boolean immediate);

  public synchronized native void copyInstance(DastBase other);
}
