package com.quorvent.jie;

/**
 * Where the kernel's lines go when a program sets no reporter of its own: the
 * {@link System.Logger} "com.quorvent.jie", at level INFO, one record per line. The library
 * writes nothing to the process's standard output or standard error itself. Safe to use from
 * any thread.
 */
final class JieLog {
  private static final System.Logger LOG = System.getLogger("com.quorvent.jie");

  /**
   * One line of the kernel, its line end dropped.
   *
   * @param line the line
   */
  public void print(String line) {
    int end = line.length();
    while (end > 0 && (line.charAt(end - 1) == '\n' || line.charAt(end - 1) == '\r')) end--;
    LOG.log(System.Logger.Level.INFO, line.substring(0, end));
  }
}
