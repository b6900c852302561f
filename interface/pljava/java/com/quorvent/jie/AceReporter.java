package com.quorvent.jie;

/**
 * The kernel's reporter: where a kernel object sends its error lines, warnings and progress.
 * One Java class for three kernel kinds: a reporter passing its lines to the
 * {@link System.Logger} "com.quorvent.jie" (the library writes nothing to the process's
 * standard output or error), one handing
 * every line to a Java object ({@link #factory}) and one discarding all ({@link
 * #getNullReporter}).
 *
 * <p>Threads: an object may be handed from one thread to another, but does not work on two
 * calls at once: calls on it (and on the objects taken from it) from several threads wait for
 * each other. {@link #close} may come from any thread at any time: a call running on the object
 * finishes first.
 */
public class AceReporter extends JieObject {
  /**
   * A reporter passing each line to the {@link System.Logger} "com.quorvent.jie" at level INFO.
   *
   * @param addTimeStamps non-zero puts "INFO [date time.ms] " before every printed line
   */
  public AceReporter(int addTimeStamps) {
    super(0);
    createInstance(addTimeStamps, new JieLog());
  }

  /**
   * Natives make their objects through this constructor.
   *
   * @param ref 0
   */
  AceReporter(long ref) {
    super(ref);
  }

  // A reporter over `log`, which passes every line to the System.Logger "com.quorvent.jie".
  private native void createInstance(int addTimeStamps, Object log);

  @Override
  public synchronized native void destroy(boolean immediate);

  /**
   * Takes over what {@code other} owns.
   *
   * @param other the reporter to take over
   * @throws NullPointerException "other" for a null or destroyed reporter
   */
  public synchronized native void copyInstance(AceReporter other);

  /**
   * Releases the Java targets of deleted reporters.
   *
   * @return how many were released
   */
  public static native int cleanGlobalRef();

  /**
   * Switches progress lines on (non-zero) or off.
   *
   * @param progress the switch
   * @return {@code progress}
   * @throws JieException "AceReporter.setProgress: Negative value returned" for a negative
   *     value (which is stored)
   */
  public static native int setProgress(int progress);

  /**
   * A reporter handing every line to {@code reporter.print(String)}, from any thread. Its first
   * line is "Initializing JieReporter, pointer: " and a number that tells reporters apart.
   *
   * @param reporter an object with a method {@code void print(String)}; null prints nothing
   * @param addTimeStamps whether printed lines get the time stamp
   * @return the reporter, owned by the returned object
   * @throws JieException when {@code reporter} has no such method
   */
  public static native AceReporter factory(Object reporter, boolean addTimeStamps);

  /**
   * The process default reporter, one that discards all when none is set; destroying the
   * returned object never deletes it.
   *
   * @return the default reporter
   */
  public static native AceReporter getDefaultReporter();

  /**
   * A new reporter that discards all.
   *
   * @return the reporter, owned by the returned object
   */
  public static native AceReporter getNullReporter();

  /**
   * Makes this reporter the process default; a destroyed one clears the default. Destroying the
   * default reporter clears it too.
   *
   * @return 0
   */
  public native int setAsDefault();

  /**
   * Prints a text through this reporter (with the time stamp when it has them).
   *
   * @param string the text
   * @return the characters written (0 for a Java target, a discarding or a destroyed reporter)
   */
  public native int print(String string);

  /**
   * Limits the configuration echo lines of the process.
   *
   * @param limit the limit; negative for none
   * @return {@code limit}
   */
  public static native int setNumConfOptLimit(int limit);

  /**
   * The limit of configuration echo lines.
   *
   * @return the limit; negative for none
   */
  public static native int getNumConfOptLimit();
}
