package com.quorvent.jie;

/**
 * The builder of a character map: a token set, single mappings, ready-made mapping tables and
 * the special characters of globs and alternatives; {@link #compile} makes the map. Every native
 * raises {@link NullPointerException} named after the parameter for a null argument
 * ({@link IllegalStateException} for a closed configuration) and {@link JieException} with the
 * kernel's text for a kernel failure; an int native raises "TeraMapConfig.&lt;method&gt;:
 * Negative value returned" for a negative result.
 *
 * <p>Threads: an object may be handed from one thread to another, but does not work on two
 * calls at once: calls on it (and on the objects taken from it) from several threads wait for
 * each other. {@link #close} may come from any thread at any time: a call running on the object
 * finishes first.
 */
public class TeraMapConfig extends JieObject {
  /**
   * An empty configuration.
   *
   * @param charset the character set's name ("utf-8", or a single-byte set)
   */
  public TeraMapConfig(String charset) {
    super(0);
    createInstance(charset);
  }

  /**
   * Natives make their objects through this constructor.
   *
   * @param ref 0
   */
  TeraMapConfig(long ref) {
    super(ref);
  }

  private native void createInstance(String charset);

  @Override
  public synchronized native void destroy(boolean immediate);

  /**
   * Takes over what {@code other} owns.
   *
   * @param other the configuration to take over
   * @throws NullPointerException "other" for a null or destroyed configuration
   */
  public synchronized native void copyInstance(TeraMapConfig other);

  /**
   * A ready-made map for Cyrillic text, new on every call.
   *
   * @return the map, owned by the returned object
   */
  public static native TeraMap compileCyrillic();

  /**
   * A ready-made map for Greek text, new on every call.
   *
   * @return the map, owned by the returned object
   */
  public static native TeraMap compileGreek();

  /**
   * A ready-made map for Han text onto its pinyin, new on every call.
   *
   * @return the map, owned by the returned object
   */
  public static native TeraMap compileKanji();

  /**
   * Defines the token set from characters and ranges ("a-z0-9").
   *
   * @param tokenSet the set
   * @return the number of tokens
   */
  public native int setTokens(String tokenSet);

  /**
   * Adds the character {@code token} denotes (its first character or a C escape) as a token.
   *
   * @param token the character
   * @return 0
   */
  public native int addToken(String token);

  /**
   * Maps each character of {@code from} onto the sequence {@code to}.
   *
   * @param to the target characters
   * @param from the characters mapped
   * @return 0
   */
  public native int setMap(String to, String from);

  /**
   * Gives the glob characters among {@code globs} ("?[]|!*") their special tokens.
   *
   * @param globs the characters
   * @return 0
   */
  public native int mapGlobs(String globs);

  /**
   * A new map from this configuration; the configuration may be destroyed before it.
   *
   * @return the map, owned by the returned object
   */
  public native TeraMap compile();

  /**
   * Applies the selected mapping tables in the kernel's fixed order.
   *
   * @param mapUpper characters onto upper case
   * @param mapAccents accented characters onto their letters
   * @param expandUmlauts umlauts onto two letters
   * @param alphaToDigits look-alike letters and digits
   * @param mapSpaces separators onto blank
   * @param expandAccents accented characters onto letter and accent
   * @param expandCompatibility compatibility characters expanded (twice, as the kernel does)
   * @param anyToLatin other scripts transliterated to Latin
   * @param mapWhitespaces white space onto blank
   * @return the bitwise OR of the results of the operations called
   */
  public native int complexMappings(boolean mapUpper, boolean mapAccents, boolean expandUmlauts,
      boolean alphaToDigits, boolean mapSpaces, boolean expandAccents,
      boolean expandCompatibility, boolean anyToLatin, boolean mapWhitespaces);

  /**
   * Accented characters onto their unaccented letters.
   *
   * @return the kernel's result
   */
  public native int deaccentuate();

  /**
   * Accented characters onto the base letter followed by the accent.
   *
   * @return the kernel's result
   */
  public native int expandAccents();

  /**
   * Compatibility characters expanded into their components.
   *
   * @return the kernel's result
   */
  public native int expandCompat();

  /**
   * German umlauts and sharp s onto two letters.
   *
   * @return the kernel's result
   */
  public native int expandUmlauts();

  /**
   * Currency characters.
   *
   * @return the kernel's result
   */
  public native int mapCurrency();

  /**
   * '[' and ']' onto the brackets of alternatives, '?' and '*' onto the wildcards.
   *
   * @return 0
   */
  public native int mapGlobChars();

  /**
   * Characters onto their lower-case letters.
   *
   * @return the kernel's result
   */
  public native int mapLower();

  /**
   * Backslash, slash, hyphen and underscore onto blank.
   *
   * @return the kernel's result
   */
  public native int mapSpaces();

  /**
   * Control and white-space characters onto blank.
   *
   * @return the kernel's result
   */
  public native int mapWhitespaces();

  /**
   * Characters onto their upper-case letters.
   *
   * @return the kernel's result
   */
  public native int mapUpper();

  /**
   * Arabic, Cyrillic, Greek and Hebrew characters transliterated to Latin.
   *
   * @return the kernel's result
   */
  public native int anyToLatin();

  /**
   * Own characters for the specials, the first byte of each string (empty: none).
   *
   * @param alt_start opens alternatives; empty changes nothing
   * @param alt_stop closes them; empty takes the bracket matching {@code alt_start}
   * @param wildcard any one character
   * @param wildseq any sequence
   * @param word_sep the word separator
   * @param alt_seg the separator of alternatives
   * @return 0
   * @throws JieException "TeraMapConfig.mapSpecials: Negative value returned" for a closing
   *     character that does not fit
   */
  public native int mapSpecials(String alt_start, String alt_stop, String wildcard,
      String wildseq, String word_sep, String alt_seg);
}
