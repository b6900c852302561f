package com.quorvent.jie.check;

import java.util.Objects;

/**
 * The test runner of the Java face's programs: checks named by a label, counted, failures
 * printed with what was expected. {@link #finish} prints "N passed, N failed" and ends the VM
 * with 1 after a failure.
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

  private Check() {}

  private static synchronized void result(boolean ok, String label, String detail) {
    if (ok) {
      passed++;
    } else {
      failed++;
      System.out.println("FAILED " + label + ": " + detail);
    }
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
   * Expects the call to raise com.quorvent.jie.RuntimeException with exactly this text.
   *
   * @param label what is checked
   * @param text the exception's message
   * @param call the call
   */
  public static void throwsRt(String label, String text, Call call) {
    throwsOf(label, com.quorvent.jie.RuntimeException.class, text, call);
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
   * Expects the call to raise an exception of the class whose message is the text (any
   * message for null).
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
      boolean ok = thrown.getClass() == type && (text == null || text.equals(thrown.getMessage()));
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

  /** Prints the closing line and ends the VM, with 1 after a failure. */
  public static synchronized void finish() {
    System.out.println(passed + " passed, " + failed + " failed");
    System.exit(failed == 0 ? 0 : 1);
  }

  private static String show(Object value) {
    if (value instanceof Object[]) return java.util.Arrays.deepToString((Object[]) value);
    if (value instanceof byte[]) return "byte[" + ((byte[]) value).length + "]";
    return String.valueOf(value);
  }
}
