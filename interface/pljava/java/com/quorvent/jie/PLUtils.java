package com.quorvent.jie;

/**
 * The older name of {@link JieUtils}, kept so that code written against it goes on working:
 * every method is the one of {@link JieUtils}, and an exception names that class.
 *
 * <p>Threads: as {@link JieUtils}.
 *
 * @deprecated use {@link JieUtils}
 */
@Deprecated
public final class PLUtils extends JieUtils {
  private PLUtils() {}
}
