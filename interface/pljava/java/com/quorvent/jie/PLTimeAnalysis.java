package com.quorvent.jie;

/**
 * The older name of {@link JieTimeAnalysis}, kept so that code written against it goes on working:
 * every method is the one of {@link JieTimeAnalysis}, and an exception names that class.
 *
 * <p>Threads: as {@link JieTimeAnalysis}.
 *
 * @deprecated use {@link JieTimeAnalysis}
 */
@Deprecated
public final class PLTimeAnalysis extends JieTimeAnalysis {
  private PLTimeAnalysis() {}
}
