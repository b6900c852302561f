package com.quorvent.jie;

/**
 * A failure of a kernel call, raised by a native: the kernel's refusal, a failed load or
 * build, a failure to reach the Java side. {@link #getCode} gives the kernel's value when the
 * call returned one (a negative number), else 0. Subclasses name the kinds a caller can act on.
 * Immutable, so safe to share between threads.
 */
public class JieException extends RuntimeException {
  private static final long serialVersionUID = 1L;

  /** The kernel's value, or 0. */
  private final int code;

  /**
   * A failure with its text and no kernel value.
   *
   * @param message what failed
   */
  public JieException(String message) {
    this(message, 0);
  }

  /**
   * A failure with its text and the kernel's value.
   *
   * @param message what failed
   * @param code the value the kernel returned
   */
  public JieException(String message, int code) {
    super(message);
    this.code = code;
  }

  /**
   * The value the kernel returned for the failed call.
   *
   * @return the negative value, or 0 when the failure had none
   */
  public int getCode() {
    return code;
  }
}
