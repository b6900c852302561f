package com.quorvent.jie;

/**
 * Matching modes and scoring models of approximate comparisons: their names, lookups by name, a
 * mode's default model and the codes of match reasons. The natives are static; no native makes
 * an object of this class. A null name raises {@link NullPointerException} named after the
 * parameter; a number without a name raises {@link JieException}.
 *
 * <p>Threads: its methods may be called from any thread.
 */
public class TeraEval extends JieObject {
  /** The matching modes; {@code cEnum} is the kernel's mode number. */
  public enum Algo {
    /** Mode 0. */
    EXACT(0),
    /** Mode 1. */
    LEVENSHTEIN(1),
    /** Mode 2. */
    PREFIX(2),
    /** Mode 3. */
    SUFFIX(3),
    /** Mode 4. */
    FACTOR(4),
    /** Mode 5. */
    COVER(5),
    /** Mode 6. */
    CLOSE(6),
    /** Mode 7. */
    EXTEND(7),
    /** Mode 8. */
    POSITION(8),
    /** Mode 9. */
    BIPOS(9),
    /** Mode 10. */
    SEQ(10),
    /** Mode 11. */
    BISEQ(11),
    /** Mode 12. */
    WILDCARD(12),
    /** Mode 13. */
    FRONT(13),
    /** Mode 14. */
    BACK(14),
    /** Mode 15. */
    MID(15),
    /** Mode 16. */
    BIGRAMS(16),
    /** Mode 17. */
    SUBSET(17),
    /** Mode 18. */
    SUPERSET(18),
    /** Mode 19. */
    BLOCK(19),
    /** Mode 20. */
    SUBWORD(20),
    /** Mode 21. */
    SCAN(21);

    /** The kernel's mode number. */
    public final int cEnum;

    Algo(int value) {
      cEnum = value;
    }
  }

  /** The scoring models; {@code cEnum} is the kernel's model number. */
  public enum Model {
    /** Model 0. */
    QUERY(0),
    /** Model 1. */
    QUERY_RAW(1),
    /** Model 2. */
    SHORT(2),
    /** Model 3. */
    EM_QUERY(3),
    /** Model 4. */
    MEAN(4),
    /** Model 5. */
    EM_ENTRY(5),
    /** Model 6. */
    LONG(6),
    /** Model 7. */
    ENTRY(7),
    /** Model 8. */
    ENTRY_RAW(8),
    /** Model 9. */
    UNION(9),
    /** Model 10. */
    MAXIMUM(10),
    /** Model 11. */
    MINIMUM(11),
    /** Model 12. */
    PRODUCT(12),
    /** Model 13. */
    GEO(13),
    /** Model 14. */
    ERROR(14),
    /** Model 15. */
    RAW(15),
    /** Model 16. */
    REDUNDANT(16),
    /** Model 17. */
    PARTIAL(17),
    /** Model 18. */
    BIAS(18),
    /** Model 19. */
    SWAP_BIAS(19),
    /** Model 20. */
    VAR(20);

    /** The kernel's model number. */
    public final int cEnum;

    Model(int value) {
      cEnum = value;
    }
  }

  /**
   * The life-cycle constructor of every wrapped class.
   *
   * @param ref 0
   */
  TeraEval(long ref) {
    super(ref);
  }

  @Override
  public synchronized native void destroy(boolean immediate);

  /**
   * Takes over what {@code other} owns.
   *
   * @param other the object to take over
   */
  public synchronized native void copyInstance(TeraEval other);

  /**
   * Whether the library answers this class's natives.
   *
   * @return 1
   */
  public static native int checkFlags();

  /**
   * Whether {@code code} is the code character of a match reason ("pPsSvtwa" for the reasons 0
   * to 7; reason 8 and every reason outside 0..8 have the code 0). Only the low 8 bits of the
   * code count.
   *
   * @param reason the reason number
   * @param code the code character
   * @return whether they agree
   */
  public static native boolean checkReason(int reason, char code);

  /**
   * The name of a matching mode, as in {@link Algo}.
   *
   * @param mode the mode number, 0 to 21
   * @return the name
   * @throws JieException "TeraEval.getModeName: No string returned" outside 0..21
   */
  public static native String getModeName(int mode);

  /**
   * The name of a scoring model, as in {@link Model}.
   *
   * @param model the model number, 0 to 20
   * @return the name
   * @throws JieException "TeraEval.getModelName: No string returned" outside 0..20
   */
  public static native String getModelName(int model);

  /**
   * The mode of a name (any case); an unknown name gives LEVENSHTEIN (1) after the library's
   * warning "No such mode: '...' taking default levenshtein".
   *
   * @param strAlgo the name
   * @return the mode number
   * @throws NullPointerException "str_algo" for null
   */
  public static native int getEnumMode(String strAlgo);

  /**
   * The default scoring model of the named mode; MAXIMUM (10) for an unknown name.
   *
   * @param strAlgo the mode's name
   * @return the model number
   * @throws NullPointerException "str_algo" for null
   */
  public static native int getDefaultModel(String strAlgo);

  /**
   * The model of a name (any case); -1, without exception, for a name that is no model.
   *
   * @param strModel the name
   * @return the model number, or -1
   * @throws NullPointerException "str_model" for null
   */
  public static native int getEnumModel(String strModel);
}
