package com.quorvent.jie;

/** Process-wide services of the library. */
public final class PLUtils {
  private PLUtils() {}

  /**
   * Deletes every kernel object whose deletion waits on the deferred list; the number deleted.
   */
  public static native int deleteCppGarbage();
}
