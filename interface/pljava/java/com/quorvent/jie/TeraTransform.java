package com.quorvent.jie;

/**
 * A text transform (phonetic codes, transliteration, stemming, trimming, chains of them) made
 * from its description by {@link #factory} and owned by its Java object. Every native raises
 * {@link NullPointerException} named after the parameter for a null argument
 * ({@link IllegalStateException} for a closed transform) and {@link JieException} with the
 * kernel's text for a failure.
 *
 * <p>Threads: an object may be handed from one thread to another, but does not work on two
 * calls at once: calls on it (and on the objects taken from it) from several threads wait for
 * each other. {@link #close} may come from any thread at any time: a call running on the object
 * finishes first.
 */
public class TeraTransform extends JieObject {
  /**
   * Natives make their objects through this constructor.
   *
   * @param ref 0
   */
  TeraTransform(long ref) {
    super(ref);
  }

  @Override
  public synchronized native void destroy(boolean immediate);

  /**
   * Takes over what {@code other} owns.
   *
   * @param other the transform to take over
   */
  public synchronized native void copyInstance(TeraTransform other);

  /**
   * The transform a description names, over UTF-8 texts; "A&lt;B" chains B, then A.
   *
   * @param description the transform's description
   * @return a new transform, owned by the returned object
   * @throws NullPointerException "description" for null
   * @throws JieException "TeraTransform.factory: No object returned" when no transform
   *     takes the description
   */
  public static native TeraTransform factory(String description);

  /**
   * The text transformed.
   *
   * @param query the text
   * @return the transformed text
   * @throws NullPointerException "query" for null
   * @throws JieException "TeraTransform.code: No string returned" when there is none
   */
  public native String code(String query);

  /**
   * The transform's number for the text.
   *
   * @param query the text
   * @return the kernel's value
   * @throws NullPointerException "query" for null
   * @throws JieException "TeraTransform.eval: Negative value returned" for a negative value
   */
  public native int eval(String query);
}
