package com.quorvent.jie;

/**
 * A character map: how texts become the token strings that every index compares. A map made
 * here, read from bytes or a file, or compiled by {@link TeraMapConfig} belongs to its Java
 * object. Every native raises {@link NullPointerException} named after the parameter for a null
 * argument ({@link IllegalStateException} for a closed map) and {@link JieException} with the
 * kernel's text for a kernel failure.
 *
 * <p>Threads: a compiled map is only read by the calls that take it: it may be shared between
 * threads, each registered with {@link AceThreadSafe}.
 */
public class TeraMap extends JieObject {
  /** An empty map: no tokens, every character unmapped. */
  public TeraMap() {
    super(0);
    createInstance();
  }

  /**
   * Natives make their objects through this constructor.
   *
   * @param ref 0
   */
  TeraMap(long ref) {
    super(ref);
  }

  private native void createInstance();

  @Override
  public synchronized native void destroy(boolean immediate);

  /**
   * Takes over what {@code other} owns; both objects then reach the same map, and only this
   * one deletes it.
   *
   * @param other the map to take over
   * @throws NullPointerException "other" for a null or destroyed map
   */
  public synchronized native void copyInstance(TeraMap other);

  /**
   * Loads the map from a file written by {@link #dump}.
   *
   * @param filename the file
   * @param mode 0 read, 1 map, 2 map and lock, 3 map and touch every page
   * @return the kernel's value (0)
   * @throws JieException "TeraMap.load: Negative value returned" when it does not load
   */
  public native int load(String filename, int mode);

  /**
   * Writes the map to a file.
   *
   * @param filename the file
   * @param reporter where errors go; null for none
   * @return the kernel's value (0)
   * @throws JieException "TeraMap.dump: Negative value returned" when it cannot be written
   */
  public native int dump(String filename, AceReporter reporter);

  /**
   * The bytes {@link #dump} would write.
   *
   * @return a new array
   * @throws JieException "TeraMap.toBuffer: No array returned" when there are none
   */
  public native byte[] toBuffer();

  /**
   * A new map read from the bytes of {@link #toBuffer}.
   *
   * @param buffer the bytes
   * @return the new map, owned by the returned object
   * @throws NullPointerException "buffer" for null
   * @throws JieException "TeraMap.fromBuffer: No object returned" for bytes of no map
   */
  public static native TeraMap fromBuffer(byte[] buffer);

  /**
   * A new map read from a file of {@link #dump}.
   *
   * @param filename the file
   * @return the new map, owned by the returned object
   * @throws JieException "TeraMap.factory: No object returned" when the file holds no map
   */
  public static native TeraMap factory(String filename);

  /**
   * The text cut in three around the first occurrence of {@code string}, compared token by
   * token: before, the match, after. Without an occurrence the match is empty.
   *
   * @param string what to find
   * @param text where to find it
   * @return three strings that join back to {@code text}
   */
  public native String[] localize(String string, String text);

  /**
   * The string rewritten with the canonical character of each of its tokens.
   *
   * @param string the string
   * @param noGlob whether glob characters lose their meaning
   * @return the normalised string
   */
  public native String normalize(String string, boolean noGlob);

  /**
   * An excerpt of {@code text} in which the words are enclosed in {@code pre} and {@code post}.
   *
   * @param text the text
   * @param words the words to mark
   * @param pre what goes before a word
   * @param post what goes after a word
   * @param length the longest excerpt in bytes
   * @param fragment tokens kept around the marks (0 or less: no limit)
   * @return the excerpt
   */
  public native String makeTeaser(String text, String[] words, String pre, String post,
      int length, int fragment);

  /**
   * The token positions of the string, a set of alternatives counting once.
   *
   * @param string the string
   * @param noGlob whether glob characters lose their meaning
   * @return the number of positions
   */
  public native int altLen(String string, boolean noGlob);

  /**
   * The quality (0 to 255) of two strings under a scoring model.
   *
   * @param s1 the first string
   * @param s2 the second string
   * @param options the word option bits
   * @param model the scoring model's name, checked first
   * @return the quality
   */
  public native int cmp(String s1, String s2, int options, String model);

  /**
   * The order of two strings compared token by token; negative results raise nothing.
   *
   * @param s1 the first string
   * @param s2 the second string
   * @param noGlob whether glob characters lose their meaning
   * @return negative, 0 or positive
   */
  public native int compare(String s1, String s2, boolean noGlob);

  /**
   * Whether the tokens of {@code part} occur in {@code whole}.
   *
   * @param part what to find
   * @param whole where to find it
   * @param noGlob whether glob characters lose their meaning
   * @return 1 or 0
   */
  public native int contains(String part, String whole, boolean noGlob);

  /**
   * The quality of the words of {@code input} found in {@code compare}.
   *
   * @param input the query words
   * @param compare the text
   * @param options the word option bits
   * @param model the scoring model's name
   * @return the quality
   */
  public native int mcmp(String input, String compare, int options, String model);

  /**
   * Writes the token count and the mappings to a reporter.
   *
   * @param reporter where the lines go; null writes nothing
   * @return 0
   */
  public native int print(AceReporter reporter);

  /**
   * The number of tokens of a word.
   *
   * @param word the word
   * @param noGlob whether glob characters lose their meaning
   * @return the number of tokens
   */
  public native int tokLen(String word, boolean noGlob);
}
