package com.quorvent.jie;

import java.util.Set;
import java.util.concurrent.ConcurrentHashMap;
import java.util.function.UnaryOperator;

/**
 * Every Java object that native code creates passes through {@link #logObject}, which returns
 * the object the native hands out: the same one, or what an installed hook makes of it.
 * Objects of the classes added with {@link #addClass} are written to standard error.
 */
public final class JieCallLog {
  private static final Set<String> logged = ConcurrentHashMap.newKeySet();
  private static volatile UnaryOperator<Object> hook;

  private JieCallLog() {}

  public static Object logObject(Object object) {
    if (object != null && !logged.isEmpty() && logged.contains(object.getClass().getName())) {
      System.err.println("JieCallLog: new " + object.getClass().getName());
    }
    UnaryOperator<Object> current = hook;
    return current == null ? object : current.apply(object);
  }

  /** Starts logging the objects of a class (its binary name). */
  public static void addClass(String className) {
    logged.add(className);
  }

  /** Stops logging the objects of a class. */
  public static void removeClass(String className) {
    logged.remove(className);
  }

  /**
   * Installs what {@link #logObject} returns for an object; null restores the identity. The
   * result must be a non-null object of the same class.
   */
  public static void setHook(UnaryOperator<Object> replacement) {
    hook = replacement;
  }
}
