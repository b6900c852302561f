package com.quorvent.jie;

/**
 * A query word (or phrase) rated against strings under a matching mode and a scoring model,
 * owned by its Java object. A query made over a map keeps the map's kernel object while it
 * lives, also when the map's Java object is destroyed first. Every native raises
 * {@link NullPointerException} named after the parameter for a null argument
 * ({@link IllegalStateException} for a closed query) and {@link JieException} for a kernel failure.
 *
 * <p>Threads: an object may be handed from one thread to another, but does not work on two
 * calls at once: calls on it (and on the objects taken from it) from several threads wait for
 * each other. {@link #close} may come from any thread at any time: a call running on the object
 * finishes first.
 */
public class TeraStandardQuery extends JieObject {
  /**
   * A query over a map.
   *
   * @param query the query text
   * @param mode the matching mode
   * @param model the scoring model
   * @param map the character map; null for the identity map
   * @param options the low five option bits count (NO_GLOB 1, TRANSPOSE 2, ...)
   * @throws NullPointerException "query", "mode" or "model" for null
   */
  public TeraStandardQuery(String query, TeraEval.Algo mode, TeraEval.Model model, TeraMap map,
      int options) {
    super(0);
    createInstance(query, mode, model, map, options);
  }

  /**
   * Natives make their objects through this constructor.
   *
   * @param ref 0
   */
  TeraStandardQuery(long ref) {
    super(ref);
  }

  private native void createInstance(String query, TeraEval.Algo mode, TeraEval.Model model,
      TeraMap map, int options);

  @Override
  public synchronized native void destroy(boolean immediate);

  /**
   * Takes over what {@code other} owns.
   *
   * @param other the query to take over
   */
  public synchronized native void copyInstance(TeraStandardQuery other);

  /**
   * The quality of a string against the query.
   *
   * @param reference the string
   * @return 0 to 255, 255 for a perfect match
   * @throws NullPointerException "reference" for null
   * @throws JieException "TeraStandardQuery.compare: Negative value returned" when the
   *     string's tokens cannot be read
   */
  public native int compare(String reference);

  /**
   * The string with the mode's marking of the match.
   *
   * @param reference the string
   * @return the display text
   * @throws NullPointerException "reference" for null
   * @throws JieException "TeraStandardQuery.display: No string returned" when there is none
   */
  public native String display(String reference);
}
