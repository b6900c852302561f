package com.quorvent.jie;

/** An alias generator of the script engines, found by its name among the registered factories. */
public class DastWrapAliasGenerator extends JieObject {
  public DastWrapAliasGenerator(long ref) {
    super(ref);
  }

  @Override
  public synchronized native void destroy(boolean immediate);

  public synchronized native void copyInstance(DastWrapAliasGenerator other);
}
