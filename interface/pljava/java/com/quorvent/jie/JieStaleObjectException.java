package com.quorvent.jie;

/**
 * The object reached was taken from something that has since changed or been released (a walk
 * object of a list that changed, a part of a destroyed object): fetch it again from its source.
 * Immutable, so safe to share between threads.
 */
public class JieStaleObjectException extends JieException {
  private static final long serialVersionUID = 1L;

  /**
   * The failure with its text.
   *
   * @param message what failed
   */
  public JieStaleObjectException(String message) {
    super(message);
  }
}
