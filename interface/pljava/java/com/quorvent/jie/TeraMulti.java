package com.quorvent.jie;

/**
 * The multi-word record index: records of several words, recalled as a whole by a query of
 * several words. Built from a data file, a String array or a {@link TeraIndex}, saved and
 * loaded like every persisted object. The Java-data builds keep their records in a scratch
 * file at the caller's path while they run: it is created there exclusively (an existing file
 * refuses the build and stays as it is) and removed when the build ends. Results keep this
 * index alive. Separators cross as Java chars: their low byte is the separator, and
 * {@link #getSep} gives it back sign-extended. A null argument raises
 * {@link NullPointerException} named after the parameter ({@link IllegalStateException} for a
 * closed index).
 *
 * <p>Threads: an object may be handed from one thread to another, but does not work on two
 * calls at once: calls on it (and on the objects taken from it) from several threads wait for
 * each other. {@link #close} may come from any thread at any time: a call running on the object
 * finishes first.
 */
public class TeraMulti extends JieObject {
  /**
   * An empty index, owned by this object.
   *
   * @param map the character map; one whose {@code ref} is 0 gives no map
   * @param sep the separator of the words
   * @param useAuto not 0 for an automaton single-word index, 0 for an edit-distance one
   * @throws NullPointerException "map"
   */
  public TeraMulti(TeraMap map, char sep, int useAuto) {
    super(0);
    createInstance(map, sep, useAuto);
  }

  /**
   * Natives make their objects through this constructor.
   *
   * @param ref 0
   */
  TeraMulti(long ref) {
    super(ref);
  }

  private native void createInstance(TeraMap map, char sep, int useAuto);

  @Override
  public synchronized native void destroy(boolean immediate);

  /**
   * Takes over what {@code other} owns.
   *
   * @param other the index to take over
   */
  public synchronized native void copyInstance(TeraMulti other);

  /**
   * Writes the index to a file.
   *
   * @param filename the file
   * @param reporter where errors go; null for none
   * @return the kernel's value
   */
  public native int dump(String filename, AceReporter reporter);

  /**
   * Loads the index from a file written by {@link #dump}.
   *
   * @param filename the file
   * @param mode 0 read, 1 map, 2 map and lock, 3 map and touch every page
   * @return the kernel's value
   */
  public native int load(String filename, int mode);

  /**
   * The bytes {@link #dump} would write.
   *
   * @return a new array
   */
  public native byte[] toBuffer();

  /**
   * A new index read from the bytes of {@link #toBuffer}.
   *
   * @param buffer the bytes
   * @return the new index, owned by the returned object
   */
  public static native TeraMulti fromBuffer(byte[] buffer);

  /**
   * A new index read from a file of {@link #dump}.
   *
   * @param filename the file
   * @return the new index, owned by the returned object
   */
  public static native TeraMulti factory(String filename);

  /**
   * Rebuilds this index from a data file (an info, a TAB, the record).
   *
   * @param filename the file
   * @param options the build bits: UNIQUIFY 1, MAKE_INFO 2, HAS_PHONETICS 8, USE_AUTO 16,
   *     REVERSE_INFO 32, MULTIPLE 64, FAST_SINGLE 128, OPTIMIZE_HITS 256, MERGE_ENTRIES 0x1000,
   *     HAS_MULTI_SCAN 0x2000
   * @param sep the separator of the words
   * @param secondary further separator characters
   * @param singleAliasFile the alias file of single words; empty for none
   * @param cfg the character map
   * @param filter the pre-filter size of an edit-distance single-word index
   * @param refine the refine threshold of an edit-distance single-word index
   * @param minAdd the least length of a word cut off at a further separator that gets its own
   *     key
   * @param intervals the percentage of words that make the sort parameter
   * @param freqLimit the percentage of records from which on a word is a skip word
   * @param skipFile a file of skip words to read; null for none
   * @param skipExportFile a file to write the frequent words to; null for none
   * @param reporter where errors go; null for none
   * @return the kernel's value
   * @throws NullPointerException "filename", "cfg", "secondary", "singleAliasFile"
   */
  public native int make(String filename, int options, char sep, String secondary,
      String singleAliasFile, TeraMap cfg, int filter, int refine, int minAdd, int intervals,
      int freqLimit, String skipFile, String skipExportFile, AceReporter reporter);

  /**
   * A new index of the strings (automaton single-word index, MAKE_INFO), element i the record
   * with info i.
   *
   * @param strings the records; no element may be null
   * @param cfg the character map
   * @param sep the separator of the words
   * @param secondary further separator characters; null for none
   * @param aliases the aliases; null for none
   * @param tmp_file the path of the scratch file, which must not exist
   * @param reporter where errors go; null for none
   * @return the new index, owned by the returned object
   * @throws NullPointerException "strings", "cfg", "tmp_file"
   */
  public static native TeraMulti fromStringArray(String[] strings, TeraMap cfg, char sep,
      String secondary, JieAlias[] aliases, String tmp_file, AceReporter reporter);

  /**
   * A new index of the table's lines (separator blank), line i the record with info i.
   *
   * @param tindex the table
   * @param cfg the character map
   * @param tmp_file the path of the scratch file, which must not exist
   * @param reporter where errors go; null for none
   * @return the new index, owned by the returned object
   * @throws NullPointerException "tindex", "cfg", "tmp_file"
   */
  public static native TeraMulti fromTeraIndex(TeraIndex tindex, TeraMap cfg, String tmp_file,
      AceReporter reporter);

  /**
   * Writes the index's figures to the reporter.
   *
   * @param reporter where the lines go; null for none
   * @return the kernel's value
   */
  public native int stat(AceReporter reporter);

  /**
   * Writes the word list of an edit-distance single-word index.
   *
   * @param filename the file
   * @param infos the kernel's mode of lines
   * @return the number of lines; 0 beside an automaton single-word index
   */
  public native int words(String filename, int infos);

  /**
   * Writes every record as a word-list line.
   *
   * @param filename the file
   * @param infos not 0 for one line per info of a record
   * @return the kernel's value
   */
  public native int write(String filename, int infos);

  /**
   * The separator of the words, sign-extended.
   *
   * @return the separator
   */
  public native char getSep();

  /**
   * The map of the single-word index, a part of this object.
   *
   * @return the map
   */
  public native TeraMap getTeraMap();

  /**
   * The records of a query of several words.
   *
   * @param model the scoring model
   * @param minValue the least quality kept
   * @param maxCands the most candidates kept
   * @param maxDist the largest distance from the best quality
   * @param options the recall bits: NO_GLOB 1, TRANSPOSE 2, SINGLE_COUNT_INFO 0x4000, SINGLE
   *     0x8000, EXACT 0x10000, COMPLETE 0x20000, REEVALUATE 0x40000, PHRASE_DETECT 0x80000,
   *     FULL_REEVAL 0x100000, NO_TEASER 0x200000, DECOMPOSE 0x400000
   * @param question the query
   * @return the result, owned by the returned object
   * @throws NullPointerException "model", then "question"
   */
  public native TeraResult recall(TeraEval.Model model, int minValue, int maxCands, int maxDist,
      int options, String question);
}
