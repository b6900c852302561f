package com.quorvent.jie;

/**
 * One word compiled through a character map and the single-word measures: each compares a
 * string with this word under a scoring model, the marking forms give the string with its
 * matched part marked, and two natives give the localisation and the word match as value
 * objects. The word keeps its map alive. Option bits (passed through): NO_GLOB 0x1, TRANSPOSE
 * 0x2, MATCH_LAST 0x20, LONGEST 0x40, SHORTTAB 0x80, TABLEAU 0x100, INCL_UNMAP 0x200, EDIT_SEQ
 * 0x400, DECOMPOSE 0x800, INSERT_PREFIX 0x1000, INSERT_SUFFIX 0x2000, DELETE_PREFIX 0x4000,
 * DELETE_SUFFIX 0x8000, APPEND_MATCH 0x10000. The measures run inside a wall-clock
 * time-analysis section named after their native. A null argument raises
 * {@link NullPointerException} named after the parameter ({@link IllegalStateException} for a
 * closed word).
 *
 * <p>Threads: an object may be handed from one thread to another, but does not work on two
 * calls at once: calls on it (and on the objects taken from it) from several threads wait for
 * each other. {@link #close} may come from any thread at any time: a call running on the object
 * finishes first.
 */
public class TeraWord extends JieObject {
  /** Where the word lies in a text: the localisation of {@link #localizeResult}. */
  public static final class Result {
    /** Quality of the match, 0 to 255. */
    public int normQuality;
    /** Raw match value. */
    public int rawValue;
    /** Reason flags; the localisation leaves them 0. */
    public int reasonFlags;
    /** Leading word positions left unmatched. */
    public int insertPrefix;
    /** Word position after which the word is left unmatched. */
    public int insertSuffix;
    /** Token position in the text where the match starts. */
    public int deletePrefix;
    /** Token position in the text where the match ends. */
    public int deleteSuffix;
    /** The edit sequence (with EDIT_SEQ), else null. */
    public String editSeq;
    /** The text before the match (with DECOMPOSE), else null. */
    public String inputPrefix;
    /** The matched text (with DECOMPOSE), else null. */
    public String inputMatch;
    /** The text after the match (with DECOMPOSE), else null. */
    public String inputSuffix;

    /** An empty result; the native fills it. */
    public Result() {}
  }

  /** The word matched against a text: the answer of {@link #wordMatch}. */
  public static final class MatchResult {
    /** First position of the match. */
    public int from;
    /** Second position of the match. */
    public int to;
    /** The kernel's match value. */
    public int matchValue;
    /** matchValue times 255 divided by the word's token length. */
    public int quality;
    /** The edit sequence (with EDIT_SEQ), else null. */
    public String editSequence;

    /** An empty result; the native fills it. */
    public MatchResult() {}
  }

  /**
   * The word compiled through the map (globs keep their meaning), owned by this object.
   *
   * @param query the word
   * @param map the character map
   * @throws NullPointerException "query", then "map"
   */
  public TeraWord(String query, TeraMap map) {
    super(0);
    createInstance(query, map);
  }

  /**
   * Natives make their objects through this constructor.
   *
   * @param ref 0
   */
  TeraWord(long ref) {
    super(ref);
  }

  private native void createInstance(String query, TeraMap map);

  @Override
  public synchronized native void destroy(boolean immediate);

  /**
   * Takes over what {@code other} owns.
   *
   * @param other the word to take over
   */
  public synchronized native void copyInstance(TeraWord other);

  /**
   * The word's length in tokens.
   *
   * @return the length
   */
  public native int tokenLength();

  /**
   * A timing run of the Levenshtein measure on built-in strings.
   *
   * @return a speed figure, larger is faster
   */
  public native int measureSpeed();

  /**
   * The number of common measures.
   *
   * @return 5
   */
  public native int getNumCommon();

  /**
   * The number of option bits.
   *
   * @return 17
   */
  public native int getNumOptions();

  /**
   * The Levenshtein quality of the string against this word.
   *
   * @param string the string
   * @param options the option bits
   * @param jmodel the scoring model
   * @return the quality; the kernel's negative value as it is
   * @throws NullPointerException "string", then "jmodel"
   */
  public native int leven(String string, int options, TeraEval.Model jmodel);

  /**
   * The longest-common-subsequence quality of the string against this word.
   *
   * @param string the string
   * @param options the option bits
   * @param jmodel the scoring model
   * @return the quality; the kernel's negative value as it is
   * @throws NullPointerException "string", then "jmodel"
   */
  public native int lcs(String string, int options, TeraEval.Model jmodel);

  /**
   * The common-token count quality of the string against this word.
   *
   * @param string the string
   * @param options the option bits
   * @param jmodel the scoring model
   * @return the quality; the kernel's negative value as it is
   * @throws NullPointerException "string", then "jmodel"
   */
  public native int count(String string, int options, TeraEval.Model jmodel);

  /**
   * The block-edit quality of the string against this word: superset for a shorter word, else
   * subset.
   *
   * @param string the string
   * @param options the option bits
   * @param jmodel the scoring model
   * @return the quality; the kernel's negative value as it is
   * @throws NullPointerException "string", then "jmodel"
   */
  public native int blockedit(String string, int options, TeraEval.Model jmodel);

  /**
   * The quality of the string as a part of this word (block shifts free).
   *
   * @param string the string
   * @param options the option bits
   * @param jmodel the scoring model
   * @return the quality; the kernel's negative value as it is
   * @throws NullPointerException "string", then "jmodel"
   */
  public native int subset(String string, int options, TeraEval.Model jmodel);

  /**
   * The quality of the string as a superset of this word.
   *
   * @param string the string
   * @param options the option bits
   * @param jmodel the scoring model
   * @return the quality; the kernel's negative value as it is
   * @throws NullPointerException "string", then "jmodel"
   */
  public native int superset(String string, int options, TeraEval.Model jmodel);

  /**
   * The subset quality of the string with free shifts between word separators.
   *
   * @param string the string
   * @param options the option bits
   * @param jmodel the scoring model
   * @return the quality; the kernel's negative value as it is
   * @throws NullPointerException "string", then "jmodel"
   */
  public native int subword(String string, int options, TeraEval.Model jmodel);

  /**
   * The quality of this word found inside the string.
   *
   * @param string the string
   * @param options the option bits
   * @param jmodel the scoring model
   * @return the quality; the kernel's negative value as it is
   * @throws NullPointerException "string", then "jmodel"
   */
  public native int scan(String string, int options, TeraEval.Model jmodel);

  /**
   * The edit sequence of the best Levenshtein alignment.
   *
   * @param string the string
   * @param options the option bits
   * @return the marked string
   * @throws NullPointerException "string"
   */
  public native String levenMark(String string, int options);

  /**
   * The string with the common subsequence marked.
   *
   * @param string the string
   * @param options the option bits
   * @return the marked string
   * @throws NullPointerException "string"
   */
  public native String lcsMark(String string, int options);

  /**
   * The string with the common tokens marked.
   *
   * @param string the string
   * @param options the option bits
   * @return the marked string
   * @throws NullPointerException "string"
   */
  public native String countMark(String string, int options);

  /**
   * The string with the subset match marked.
   *
   * @param string the string
   * @param options the option bits
   * @return the marked string
   * @throws NullPointerException "string"
   */
  public native String subsetMark(String string, int options);

  /**
   * The string with the subword match marked.
   *
   * @param string the string
   * @param options the option bits
   * @return the marked string
   * @throws NullPointerException "string"
   */
  public native String subwordMark(String string, int options);

  /**
   * The string with the scan match marked.
   *
   * @param string the string
   * @param options the option bits
   * @return the marked string
   * @throws NullPointerException "string"
   */
  public native String scanMark(String string, int options);

  /**
   * The raw number of bigrams the string shares with this word.
   *
   * @param str the string
   * @param options the option bits
   * @return the count
   * @throws NullPointerException "str"
   */
  public native int bigrams(String str, int options);

  /**
   * Where this word lies in the text.
   *
   * @param text the text
   * @param options the option bits; INSERT_SUFFIX with DELETE_PREFIX (or DELETE_SUFFIX with
   *     INSERT_PREFIX) gives a result of zeros
   * @return a new value object
   * @throws NullPointerException "text"
   */
  public native Result localizeResult(String text, int options);

  /**
   * This word matched against the text.
   *
   * @param text the text
   * @param options the option bits (EDIT_SEQ 0x400 asks for the edit sequence)
   * @return a new value object
   * @throws NullPointerException "text"
   * @throws JieException "word match not possible with empty token string" for an empty
   *     word, "TeraWord.wordMatch: No object returned" when the kernel fails
   */
  public native MatchResult wordMatch(String text, int options);
}
