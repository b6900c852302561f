package com.quorvent.jie;

/**
 * The older name of {@link JieThread}, kept so that code written against it goes on working:
 * every method is the one of {@link JieThread}, and an exception names that class.
 *
 * <p>Threads: as {@link JieThread}.
 *
 * @deprecated use {@link JieThread}
 */
@Deprecated
public final class PLThread extends JieThread {
  private PLThread() {}
}
