package com.quorvent.jie;

/**
 * How the library's Java classes run.
 *
 * <p>Threads: its methods may be called from any thread.
 */
public final class JieJavaOptions {
  private JieJavaOptions() {}

  /**
   * True while the classes run in a Java program of their own; the library's embedded engine
   * sets it to false when it starts its VM.
   */
  public static volatile boolean isStandalone = true;
}
