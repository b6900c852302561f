package com.quorvent.jie;

/**
 * The time analysis of the runtime: two recordings, selected by {@code inproc} (0 the wall
 * clock, non-zero the processor time of the process), each switched on and off, holding a tree
 * of nested levels that messages open, annotate and close. The states are process-wide: set
 * them before concurrent work starts.
 *
 * <p>Threads: its methods may be called from any thread.
 */
public class JieTimeAnalysis {
  static {
    JieLibrary.touch();
  }

  // Package-private for PLTimeAnalysis, the class's older name, which extends it.
  JieTimeAnalysis() {}

  /**
   * Records "STOP" on the wall clock, switches the selected recording and records "START".
   *
   * @param state the on/off state
   * @param inproc the recording
   * @return 0
   */
  public static native int switchState(int state, int inproc);

  /**
   * The on/off state of a recording.
   *
   * @param inproc the recording
   * @return the state
   */
  public static native int use(int inproc);

  /**
   * Drops everything a recording holds.
   *
   * @param inproc the recording
   * @return 0
   */
  public static native int reset(int inproc);

  /**
   * A message into a recording while it is on (dropped while the analysis is restricted). The
   * recording keeps its own copy of the text.
   *
   * @param message the text
   * @param copy kept for the callers of the older form; the text is always copied
   * @param inproc the recording
   * @param type -1 closes the current level, 0 adds a message to it, 1 opens a deeper one
   * @return 0
   * @throws NullPointerException "message"
   */
  public static native int timeAnalysisNative(String message, int copy, int inproc, int type);
}
