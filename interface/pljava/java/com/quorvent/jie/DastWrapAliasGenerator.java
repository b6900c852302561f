package com.quorvent.jie;

/** An alias generator of the script engines, found by its name among the registered factories. */
public class DastWrapAliasGenerator extends JieObject {
  public DastWrapAliasGenerator(long ref) {
    super(ref);
  }

  @Override
  public native void destroy(boolean immediate);

  public native void copyInstance(DastWrapAliasGenerator other);
}
