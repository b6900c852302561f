package com.quorvent.jie;

import java.util.Map;
import java.util.Set;
import java.util.concurrent.ConcurrentHashMap;
import java.util.function.UnaryOperator;

/**
 * Every Java object that native code creates passes through {@link #logObject}, which returns
 * the object the native hands out: the same one, or what an installed hook makes of it.
 * Objects of the classes added with {@link #addClass} are logged at DEBUG level through the
 * {@link System.Logger} "com.quorvent.jie". Safe to use from any thread.
 */
public final class JieCallLog {
  private static final Set<String> logged = ConcurrentHashMap.newKeySet();
  private static final Map<String, String[]> patterns = new ConcurrentHashMap<>();
  private static volatile UnaryOperator<Object> hook;

  private JieCallLog() {}

  /**
   * Passes on an object that native code made.
   *
   * @param object the new object
   * @return the object the native hands out
   */
  public static Object logObject(Object object) {
    if (object != null && !logged.isEmpty() && logged.contains(object.getClass().getName())) {
      System.getLogger("com.quorvent.jie")
          .log(System.Logger.Level.DEBUG, "JieCallLog: new " + object.getClass().getName());
    }
    UnaryOperator<Object> current = hook;
    return current == null ? object : current.apply(object);
  }

  /**
   * Starts logging the objects of a class.
   *
   * @param className the class's binary name
   */
  public static void addClass(String className) {
    logged.add(className);
  }

  /**
   * Starts logging the objects of a class; the include and exclude patterns name the calls
   * that are shown and left out (null: all and none).
   *
   * @param className the class's binary name
   * @param include the calls shown, or null for all
   * @param exclude the calls left out, or null for none
   */
  public static void addClass(String className, String include, String exclude) {
    if (className == null) return;
    logged.add(className);
    if (include != null || exclude != null) {
      patterns.put(className, new String[] {include, exclude});
    } else {
      patterns.remove(className);
    }
  }

  /**
   * The include and exclude patterns of a logged class.
   *
   * @param className the class's binary name
   * @return the two patterns, or null
   */
  public static String[] getPatterns(String className) {
    return className == null ? null : patterns.get(className);
  }

  /**
   * Whether the objects of a class are logged.
   *
   * @param className the class's binary name
   * @return true when they are
   */
  public static boolean isLogged(String className) {
    return className != null && logged.contains(className);
  }

  /**
   * Stops logging the objects of a class.
   *
   * @param className the class's binary name
   */
  public static void removeClass(String className) {
    if (className == null) return;
    logged.remove(className);
    patterns.remove(className);
  }

  /**
   * Installs what {@link #logObject} returns for an object; null restores the identity. The
   * result must be a non-null object of the same class.
   *
   * @param replacement the hook, or null
   */
  public static void setHook(UnaryOperator<Object> replacement) {
    hook = replacement;
  }
}
