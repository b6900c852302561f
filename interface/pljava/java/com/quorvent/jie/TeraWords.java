package com.quorvent.jie;

/**
 * A list of words compiled through a character map: a string measured against every word, and
 * a phrase compared word by word. Each measure answers a {@link Result}. The list keeps its
 * map alive. Models are given by number (0 to 20; for the single measures another number gives
 * raw values). A null argument raises {@link NullPointerException} named after the parameter
 * ({@link IllegalStateException} for a closed list).
 *
 * <p>Threads: an object may be handed from one thread to another, but does not work on two
 * calls at once: calls on it (and on the objects taken from it) from several threads wait for
 * each other. {@link #close} may come from any thread at any time: a call running on the object
 * finishes first.
 */
public class TeraWords extends JieObject {
  /** The answer of a measure. */
  public static final class Result {
    /** The kernel's value: the best one, negative on failure. */
    public int optValue;
    /** The first position in {@code valueArray} holding {@code optValue}; -1 for none. */
    public int optIndex;
    /**
     * The value of every compiled word; for {@link TeraWords#phrase} the compiled word given
     * to each query word (-1 for none), as many elements as the larger of both counts.
     */
    public int[] valueArray;

    /** An empty result; the native fills it. */
    public Result() {}
  }

  /**
   * One compiled word per element, owned by this object.
   *
   * @param queries the words; no element may be null
   * @param map the character map
   * @param noGlob whether glob and alternative characters are read literally
   * @throws NullPointerException "queries", then "map"
   */
  public TeraWords(String[] queries, TeraMap map, boolean noGlob) {
    super(0);
    createInstance(queries, map, noGlob);
  }

  /**
   * Natives make their objects through this constructor.
   *
   * @param ref 0
   */
  TeraWords(long ref) {
    super(ref);
  }

  /**
   * The words of one string split at the map's word separator (at most 256 words).
   *
   * @param queries the string
   * @param map the character map
   * @param noGlob whether glob and alternative characters are read literally
   * @return the new list, owned by the returned object
   * @throws NullPointerException "queries", then "map"
   */
  public static TeraWords altCreate(String queries, TeraMap map, boolean noGlob) {
    TeraWords words = new TeraWords(0L);
    words.altCreateInstance(queries, map, noGlob);
    return words;
  }

  private native void createInstance(String[] queries, TeraMap map, boolean noGlob);

  /**
   * Replaces what this object holds by the words of one string split at the map's word
   * separator (at most 256 words).
   *
   * @param queries the string
   * @param map the character map
   * @param noGlob whether glob and alternative characters are read literally
   * @throws NullPointerException "queries", then "map"
   */
  public native void altCreateInstance(String queries, TeraMap map, boolean noGlob);

  @Override
  public synchronized native void destroy(boolean immediate);

  /**
   * Takes over what {@code other} owns.
   *
   * @param other the list to take over
   */
  public synchronized native void copyInstance(TeraWords other);

  /**
   * The Levenshtein value of the string against every word.
   *
   * @param string the string
   * @param options the option bits
   * @param model the scoring model's number
   * @return a new value object
   * @throws NullPointerException "string"
   */
  public native Result leven(String string, int options, int model);

  /**
   * The longest-common-subsequence value of the string against every word.
   *
   * @param string the string
   * @param options the option bits
   * @param model the scoring model's number
   * @return a new value object
   * @throws NullPointerException "string"
   */
  public native Result lcs(String string, int options, int model);

  /**
   * The common-token count value of the string against every word.
   *
   * @param string the string
   * @param options the option bits
   * @param model the scoring model's number
   * @return a new value object
   * @throws NullPointerException "string"
   */
  public native Result count(String string, int options, int model);

  /**
   * The quality of the query words against the compiled words under the best one-to-one
   * assignment.
   *
   * @param strings the query words; no element may be null
   * @param model the scoring model's number, 0 to 20
   * @param useLcs not 0 to compare pairs by longest common subsequence
   * @param options the option bits
   * @return a new value object
   * @throws NullPointerException "strings"
   * @throws JieException "TeraWords.phrase: No object returned" for a model outside 0..20
   */
  public native Result phrase(String[] strings, int model, int useLcs, int options);
}
