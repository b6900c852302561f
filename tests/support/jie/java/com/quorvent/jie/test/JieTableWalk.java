package com.quorvent.jie.test;

import com.quorvent.jie.JieObject;

/** The Java side of the walk over the class table. */
public final class JieTableWalk {
  private JieTableWalk() {}

  /**
   * A new object of {@code made}'s class, made through its "(J)V" constructor, takes over what
   * {@code made} holds by {@code copyInstance}; {@code made} is then destroyed at once.
   */
  public static JieObject copyAndDestroy(JieObject made) throws ReflectiveOperationException {
    Class<? extends JieObject> cls = made.getClass();
    java.lang.reflect.Constructor<? extends JieObject> make = cls.getDeclaredConstructor(long.class);
    make.setAccessible(true);
    JieObject copy = make.newInstance(0L);
    cls.getMethod("copyInstance", cls).invoke(copy, made);
    made.destroy(true);
    return copy;
  }
}
