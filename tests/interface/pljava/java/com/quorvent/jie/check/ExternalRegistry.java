package com.quorvent.jie.check;

import com.quorvent.jie.JieObject;

/**
 * An external-object registry filled from files by the test library ({@link Direct#registry}),
 * as the data manager fills one for a load: the objects it hands out are its own, their Java
 * objects keep it alive.
 */
public final class ExternalRegistry extends JieObject {
  /** @param ref 0: natives fill it */
  public ExternalRegistry(long ref) {
    super(ref);
  }

  @Override
  public synchronized native void destroy(boolean immediate);

  /** @param other the registry whose hold this object takes over */
  public synchronized native void copyInstance(ExternalRegistry other);
}
