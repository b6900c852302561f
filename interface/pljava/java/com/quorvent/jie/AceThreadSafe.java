package com.quorvent.jie;

/**
 * Registration of a Java thread with the library's runtime: a thread that works beside others
 * registers before its first call and releases the registration, on the same thread, before
 * it ends. The runtime counts registrations and gives each registered thread an allocator
 * state of its own. Each thread holds one registration at a time.
 */
public final class AceThreadSafe {
  static {
    JieLibrary.touch();
  }

  private AceThreadSafe() {}

  /**
   * Registers the calling thread.
   *
   * @return 0, or -1 (raised as "Negative value returned") on a thread registered already,
   *     which is left as it is
   */
  public static native int makeThreadSafe();

  /**
   * Releases the registration of the calling thread.
   *
   * @return 0, or -1 (raised as "Negative value returned") on a thread that holds no
   *     registration, which is left as it is
   */
  public static native int terminateThread();
}
