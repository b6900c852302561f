package com.quorvent.jie;

/**
 * Where the kernel's lines go when a program sets no reporter of its own: the
 * {@link System.Logger} "com.quorvent.jie", one record per line, at the level of what the line
 * says: progress and other chatter at DEBUG, notices and warnings at INFO, errors at ERROR. The library writes nothing to the process's standard output or standard error itself.
 * Safe to use from any thread.
 */
final class JieLog {
  private static final System.Logger LOG = System.getLogger("com.quorvent.jie");
  private static final System.Logger.Level[] LEVELS = {
    System.Logger.Level.DEBUG, System.Logger.Level.INFO, System.Logger.Level.WARNING,
    System.Logger.Level.ERROR
  };

  /**
   * One line of the kernel, its line end dropped, at level INFO.
   *
   * @param line the line
   */
  public void print(String line) {
    log(1, line);
  }

  /**
   * One line of the kernel, its line end dropped.
   *
   * @param level 0 DEBUG, 1 INFO, 2 WARNING, 3 ERROR
   * @param line the line
   */
  public void log(int level, String line) {
    System.Logger.Level at = LEVELS[Math.max(0, Math.min(level, LEVELS.length - 1))];
    if (!LOG.isLoggable(at)) return;
    int end = line.length();
    while (end > 0 && (line.charAt(end - 1) == '\n' || line.charAt(end - 1) == '\r')) end--;
    LOG.log(at, line.substring(0, end));
  }

  /**
   * An exception that native code could hand to no caller (a reporter's print that raised, for
   * one), at level ERROR with the exception: the program's own code failed where no caller
   * sees it.
   *
   * @param context where it came from
   * @param thrown the exception
   */
  static void thrown(String context, Throwable thrown) {
    LOG.log(System.Logger.Level.ERROR, context, thrown);
  }
}
