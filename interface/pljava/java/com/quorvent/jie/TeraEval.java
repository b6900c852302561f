package com.quorvent.jie;

/** Matching modes and scoring models of approximate comparisons. */
public class TeraEval extends JieObject {
  /** The matching modes; {@code cEnum} is the kernel's mode number. */
  public enum Algo {
    EXACT(0), LEVENSHTEIN(1), PREFIX(2), SUFFIX(3), FACTOR(4), COVER(5), CLOSE(6), EXTEND(7),
    POSITION(8), BIPOS(9), SEQ(10), BISEQ(11), WILDCARD(12), FRONT(13), BACK(14), MID(15),
    BIGRAMS(16), SUBSET(17), SUPERSET(18), BLOCK(19), SUBWORD(20), SCAN(21);

    public final int cEnum;

    Algo(int value) {
      cEnum = value;
    }
  }

  /** The scoring models; {@code cEnum} is the kernel's model number. */
  public enum Model {
    QUERY(0), QUERY_RAW(1), SHORT(2), EM_QUERY(3), MEAN(4), EM_ENTRY(5), LONG(6), ENTRY(7),
    ENTRY_RAW(8), UNION(9), MAXIMUM(10), MINIMUM(11), PRODUCT(12), GEO(13), ERROR(14), RAW(15),
    REDUNDANT(16), PARTIAL(17), BIAS(18), SWAP_BIAS(19), VAR(20);

    public final int cEnum;

    Model(int value) {
      cEnum = value;
    }
  }

  public TeraEval(long ref) {
    super(ref);
  }

  @Override
  public synchronized native void destroy(boolean immediate);

  public synchronized native void copyInstance(TeraEval other);
}
