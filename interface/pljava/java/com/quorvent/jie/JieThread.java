package com.quorvent.jie;

/**
 * The registration of {@link AceThreadSafe} under its older names.
 *
 * <p>Threads: its methods may be called from any thread; each registers or releases the calling
 * thread.
 */
public class JieThread {
  static {
    JieLibrary.touch();
  }

  // Package-private for PLThread, the class's older name, which extends it.
  JieThread() {}

  /**
   * Registers the calling thread, as {@link AceThreadSafe#makeThreadSafe}.
   *
   * @return 0, or -1 (raised) on a thread registered already
   */
  public static native int makeThreadSafe();

  /**
   * Releases the registration of the calling thread, as {@link AceThreadSafe#terminateThread}.
   *
   * @return 0, or -1 (raised) on a thread that holds no registration
   */
  public static native int makeNormal();
}
