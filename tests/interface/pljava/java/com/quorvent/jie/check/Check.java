package com.quorvent.jie.check;

import java.util.ArrayList;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Map;
import java.util.Objects;

/**
 * The checks of the Java face's test programs: named by a label, counted, failures kept with
 * what was expected. Under JUnit ({@link #collect}) a program's checks come back grouped by
 * label, one dynamic test each (ProgramTest); run as a program, {@link #finish} prints "N passed, N failed"
 * and ends the VM with 1 after a failure.
 */
public final class Check {
  /** A call that may throw. */
  @FunctionalInterface
  public interface Call {
    /**
     * Runs the call.
     *
     * @throws Throwable whatever the call throws
     */
    void run() throws Throwable;
  }

  private static int passed;
  private static int failed;
  private static boolean collecting;
  // Label -> the failures under it (empty: all passed), in the order first seen.
  private static final Map<String, List<String>> byLabel = new LinkedHashMap<>();

  private Check() {}

  private static synchronized void result(boolean ok, String label, String detail) {
    List<String> failures = collecting ? byLabel.computeIfAbsent(label, k -> new ArrayList<>())
                                       : null;
    if (ok) {
      passed++;
    } else {
      failed++;
      if (failures != null) {
        if (failures.size() < 20) failures.add(detail);
      } else {
        System.out.println("FAILED " + label + ": " + detail);
      }
    }
  }

  /** Keeps every check by label instead of printing failures (the JUnit runs). */
  static synchronized void startCollecting() {
    collecting = true;
    byLabel.clear();
  }

  /**
   * The checks since {@link #startCollecting}: each label with the first failures under it.
   *
   * @return label to failures (empty: passed), in the order first seen
   */
  static synchronized Map<String, List<String>> collected() {
    Map<String, List<String>> copy = new LinkedHashMap<>();
    byLabel.forEach((label, failures) -> copy.put(label, List.copyOf(failures)));
    return copy;
  }

  /**
   * Expects equal values.
   *
   * @param label what is checked
   * @param expected the expected value
   * @param actual the value
   */
  public static void eq(String label, Object expected, Object actual) {
    result(Objects.deepEquals(expected, actual), label,
        "expected <" + show(expected) + "> got <" + show(actual) + ">");
  }

  /**
   * Expects a condition.
   *
   * @param label what is checked
   * @param condition the condition
   */
  public static void yes(String label, boolean condition) {
    result(condition, label, "condition false");
  }

  /**
   * Expects the call to raise com.quorvent.jie.JieException with exactly this text.
   *
   * @param label what is checked
   * @param text the exception's message
   * @param call the call
   */
  public static void throwsRt(String label, String text, Call call) {
    // A deleted or changed source has its own class, which a caller can catch.
    Class<? extends Throwable> type = "Cannot reference a deleted Jie object!".equals(text)
        ? com.quorvent.jie.JieStaleObjectException.class
        : com.quorvent.jie.JieException.class;
    throwsOf(label, type, text, call);
  }

  /**
   * Expects the call to raise NullPointerException naming the parameter.
   *
   * @param label what is checked
   * @param name the parameter's name
   * @param call the call
   */
  public static void throwsNpe(String label, String name, Call call) {
    throwsOf(label, NullPointerException.class, name, call);
  }

  /**
   * Expects the call to raise IllegalStateException "<name> is closed".
   *
   * @param label what is checked
   * @param name the class's name as the program knows it
   * @param call the call
   */
  public static void throwsClosed(String label, String name, Call call) {
    throwsOf(label, IllegalStateException.class, name + " is closed", call);
  }

  /**
   * A new object of the class that reaches nothing, made through the package-private
   * constructor the natives use: the target of a {@code copyInstance}.
   *
   * @param <T> the class
   * @param cls the class
   * @return the object
   */
  public static <T> T unbound(Class<T> cls) {
    try {
      java.lang.reflect.Constructor<T> make = cls.getDeclaredConstructor(long.class);
      make.setAccessible(true);
      return make.newInstance(0L);
    } catch (ReflectiveOperationException e) {
      throw new AssertionError(e);
    }
  }

  /**
   * Expects the call to raise IllegalArgumentException with the text.
   *
   * @param label what is checked
   * @param text the message, or null for any
   * @param call the call
   */
  public static void throwsIae(String label, String text, Call call) {
    throwsOf(label, IllegalArgumentException.class, text, call);
  }

  /**
   * Expects the call to raise an exception of the class whose message is the text (any
   * message for null), or the text followed by ": " and the reason the kernel gave.
   *
   * @param label what is checked
   * @param type the exception's class
   * @param text the message, or null
   * @param call the call
   */
  public static void throwsOf(String label, Class<? extends Throwable> type, String text,
      Call call) {
    try {
      call.run();
      result(false, label, "nothing raised, expected " + type.getName() + ": " + text);
    } catch (Throwable thrown) {
      String message = thrown.getMessage();
      boolean ok = thrown.getClass() == type && (text == null || text.equals(message)
          || (message != null && message.startsWith(text + ": ")));
      result(ok, label, "expected " + type.getName() + ": " + text + ", got " + thrown);
    }
  }

  /**
   * Expects the call to raise nothing.
   *
   * @param label what is checked
   * @param call the call
   */
  public static void noPendingException(String label, Call call) {
    try {
      call.run();
      result(true, label, "");
    } catch (Throwable thrown) {
      result(false, label, "raised " + thrown);
    }
  }

  /** Counts a failure (from a thread or a fixture). */
  public static void fail(String label, String why) {
    result(false, label, why);
  }

  /** Prints the closing line and ends the VM, with 1 after a failure (collecting: nothing). */
  public static synchronized void finish() {
    if (collecting) return;
    System.out.println(passed + " passed, " + failed + " failed");
    System.exit(failed == 0 ? 0 : 1);
  }

  private static String show(Object value) {
    if (value instanceof Object[]) return java.util.Arrays.deepToString((Object[]) value);
    if (value instanceof byte[]) return "byte[" + ((byte[]) value).length + "]";
    return String.valueOf(value);
  }
}
