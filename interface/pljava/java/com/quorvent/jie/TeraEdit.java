package com.quorvent.jie;

/**
 * The error-tolerant word index: entries with their infos, recalled by a misspelt word in every
 * matching mode and scoring model into a {@link TeraResult}. Built from a String array, a
 * {@link TeraIndex} or a word-list file, saved and loaded like every persisted object. Every
 * native raises {@link NullPointerException} named after the parameter for a null argument
 * ({@link IllegalStateException} for a closed index) and {@link JieException} for a kernel failure.
 *
 * <p>Threads: an object may be shared between threads. Its lookups ({@link #recall},
 * {@link #resolve}, {@link #getEntry}, {@link #getString}, {@link #getMaxLength} and
 * {@link #getNumEntries}) only read the index: those of several threads run side by side, each
 * answer its own. Every other call waits until no lookup runs (lookups that come meanwhile wait for
 * it), and a result passed to {@code recall} is filled by one call at a time. From a callback
 * within a lookup (a reporter's {@code print}) the thread may look up in this index again; a call
 * that would change it raises {@link IllegalStateException}. {@link #close} may come from any
 * thread at any time: a call running on the object finishes first.
 */
public class TeraEdit extends JieObject {
  /**
   * An empty index over a copy of the map, owned by this object.
   *
   * @param map the character map
   */
  public TeraEdit(TeraMap map) {
    super(0);
    createInstance(map);
  }

  /**
   * Natives make their objects through this constructor.
   *
   * @param ref 0
   */
  TeraEdit(long ref) {
    super(ref);
  }

  private native void createInstance(TeraMap map);

  @Override
  public synchronized native void destroy(boolean immediate);

  /**
   * Takes over what {@code other} owns.
   *
   * @param other the index to take over
   */
  public synchronized native void copyInstance(TeraEdit other);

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
   * @throws JieException "TeraEdit.load: Negative value returned" when it does not load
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
  public static native TeraEdit fromBuffer(byte[] buffer);

  /**
   * A new index read from a file of {@link #dump}.
   *
   * @param filename the file
   * @return the new index, owned by the returned object
   * @throws JieException "TeraEdit.factory: No object returned" when the file holds none
   */
  public static native TeraEdit factory(String filename);

  /**
   * A new index of the strings, element i the entry with info i.
   *
   * @param strings the entries; no element may be null
   * @param cfg the character map; one whose {@code ref} is 0 builds without map
   * @param aliases the aliases; null for none
   * @param reporter where errors go; null for none
   * @return the new index, owned by the returned object
   * @throws NullPointerException "strings" or "cfg"
   * @throws JieException "Error in PL Java API for  variable !" for a null element,
   *     "TeraEdit.fromStringArray: No object returned" when the build fails
   */
  public static native TeraEdit fromStringArray(String[] strings, TeraMap cfg,
      JieAlias[] aliases, AceReporter reporter);

  /**
   * A new index of the table's lines, line i the entry with info i.
   *
   * @param tindex the table
   * @param cfg the character map; one whose {@code ref} is 0 builds without map
   * @param aliases the aliases; null for none
   * @param reporter where errors go; null for none
   * @return the new index, owned by the returned object
   * @throws NullPointerException "tindex" or "cfg"
   */
  public static native TeraEdit fromTeraIndex(TeraIndex tindex, TeraMap cfg, JieAlias[] aliases,
      AceReporter reporter);

  /**
   * Rebuilds this index from a word-list file (an info in the number base, a TAB, the entry).
   *
   * @param filename the file, opened read-only
   * @param cfg the character map; one whose {@code ref} is 0 builds without map
   * @param reporter where errors go; null for none
   * @param filter the pre-filter size, 0 for none
   * @param refine the refine threshold
   * @param base the number base of the infos
   * @param maxLength the longest entry kept, 0 for no limit
   * @param options the build option bits: NO_STRINGS 1, COMPACT 2, ALLOW_ALT 4, REVERSE 8
   * @return the number of entries
   * @throws NullPointerException "filename" or "cfg"
   * @throws JieException "File not found" for a missing file
   */
  public native int make(String filename, TeraMap cfg, AceReporter reporter, int filter,
      int refine, int base, int maxLength, int options);

  /**
   * Resolves the result's candidates into the infos of their entries.
   *
   * @param result the result
   * @return the kernel's value
   * @throws NullPointerException "result"
   */
  public native int resolve(TeraResult result);

  /**
   * Writes the entries as word-list lines.
   *
   * @param filename the file
   * @param mode 0 a line per info, 1 a line per entry with its first info, else its index
   * @return the number of lines
   */
  public native int write(String filename, int mode);

  /**
   * Writes the pre-filter.
   *
   * @param filename the file
   * @return the kernel's value
   */
  public native int writeFilter(String filename);

  /**
   * The text of the entry at the index.
   *
   * @param index 0 to {@link #getNumEntries} - 1
   * @return the text
   * @throws JieException "TeraEdit.getEntry: No string returned" for none
   */
  public native String getEntry(int index);

  /**
   * The text of the entry with the entry id.
   *
   * @param id the id
   * @return the text
   * @throws JieException "TeraEdit.getString: No string returned" for none
   */
  public native String getString(int id);

  /**
   * Makes the map a copy of the index's map.
   *
   * @param map the map
   * @return the kernel's value
   * @throws NullPointerException "map"
   */
  public native int getMapConfig(TeraMap map);

  /**
   * The maximal entry length.
   *
   * @return the length
   */
  public native int getMaxLength();

  /**
   * The number of entries.
   *
   * @return the count
   */
  public native int getNumEntries();

  /**
   * The index's own map.
   *
   * @return a map object that keeps this index alive
   */
  public native TeraMap getTeraMap();

  /**
   * The entries near the question.
   *
   * @param question the misspelt word
   * @param options the recall option bits
   * @param mode the matching mode
   * @param model the scoring model
   * @param minValue the lowest quality kept (for a new result)
   * @param maxCands the most candidates kept (for a new result)
   * @param minLength the shortest entry considered
   * @param maxLength the longest entry considered, 0 for all
   * @param maxDist the widest quality distance to the best (for a new result)
   * @param origWeight the weight of the original against the phonetic quality
   * @param result a result to fill, or null for a new one
   * @param reporter where errors go; null for none
   * @return a new result object: owned for a new result, else over {@code result} and keeping
   *     it alive
   * @throws NullPointerException "question", "mode", "model" in that order
   * @throws JieException "TeraEdit.recall: No object returned" when the recall fails
   */
  public native TeraResult recall(String question, int options, TeraEval.Algo mode,
      TeraEval.Model model, int minValue, int maxCands, int minLength, int maxLength,
      int maxDist, int origWeight, TeraResult result, AceReporter reporter);

  /**
   * Writes statistics to the default reporter.
   *
   * @return the kernel's value
   */
  public native int stats();

  /**
   * Writes the index to a reporter.
   *
   * @param reporter where the lines go; null for none
   * @return the kernel's value
   */
  public native int print(AceReporter reporter);
}
