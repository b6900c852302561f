package com.quorvent.jie;

/**
 * The automaton word index: exact and prefix lookups, completion, approximate recall in every
 * matching mode, scans of a free text into a {@link TeraScanGraph} and the split of a compound
 * into two entries. Built from a String array, a {@link TeraIndex} or a word-list file, saved
 * and loaded like every persisted object. Results and graphs made from this index keep it alive
 * (their candidates read its id lists). Every native raises {@link NullPointerException} named
 * after the parameter for a null argument ({@link IllegalStateException} for a closed index) and
 * {@link JieException} for a kernel failure; natives that read the built automaton refuse
 * an index that was never built or loaded.
 *
 * <p>Threads: an object may be shared between threads. Its lookups ({@link #recall},
 * {@link #exact}, {@link #interval}, {@link #complete}, {@link #scan}, {@link #decompose},
 * {@link #getEntry}, {@link #getString}, {@link #getInfos}, {@link #getCapacity} and
 * {@link #getNumPaths}) only read the index: those of several threads run side by side, each answer
 * its own. Every other call waits until no lookup runs (lookups that come meanwhile wait for it),
 * and a result passed to {@code recall} is filled by one call at a time. From a callback within a
 * lookup (a reporter's {@code print}) the thread may look up in this index again; a call that would
 * change it raises {@link IllegalStateException}. {@link #close} may come from any thread at any
 * time: a call running on the object finishes first.
 */
public class TeraAuto extends JieObject {
  /**
   * An empty index over a copy of the map, owned by this object.
   *
   * @param map the character map; one whose {@code ref} is 0 gives no map
   * @throws NullPointerException "map" for null
   */
  public TeraAuto(TeraMap map) {
    super(0);
    createInstance(map);
  }

  /**
   * Natives make their objects through this constructor.
   *
   * @param ref 0
   */
  TeraAuto(long ref) {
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
  public synchronized native void copyInstance(TeraAuto other);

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
  public static native TeraAuto fromBuffer(byte[] buffer);

  /**
   * A new index read from a file of {@link #dump}.
   *
   * @param filename the file
   * @return the new index, owned by the returned object
   */
  public static native TeraAuto factory(String filename);

  /**
   * A new index of the strings (two-way automaton), element i the entry with info i.
   *
   * @param strings the entries; no element may be null
   * @param cfg the character map; one whose {@code ref} is 0 builds without map
   * @param aliases the aliases; null for none
   * @param reporter where errors go; null for none
   * @return the new index, owned by the returned object
   * @throws NullPointerException "strings" or "cfg"
   */
  public static native TeraAuto fromStringArray(String[] strings, TeraMap cfg,
      JieAlias[] aliases, AceReporter reporter);

  /**
   * A new index of the table's lines, line i the entry with info i.
   *
   * @param tindex the table
   * @param cfg the character map; one whose {@code ref} is 0 builds without map
   * @param aliases the aliases; null for none
   * @param reporter where errors go; null for none
   * @return the new index, owned by the returned object
   * @throws NullPointerException "tindex", then "cfg"
   */
  public static native TeraAuto fromTeraIndex(TeraIndex tindex, TeraMap cfg, JieAlias[] aliases,
      AceReporter reporter);

  /**
   * Rebuilds this index from a word-list file (an info in the number base, a TAB, the entry).
   *
   * @param filename the file, opened read-only
   * @param reporter where errors go; null for none
   * @param cfg the character map; null keeps the index's map
   * @param base the number base of the infos
   * @param options the build bits: REVERSE 1, INWORD 2, BIDIRECT 4, NO_INFO 8, ALLOW_WILD 16,
   *     PATH_COMPRESS 32
   * @return the number of paths
   * @throws NullPointerException "filename"
   * @throws JieException "File not found" for a missing file
   */
  public native int make(String filename, AceReporter reporter, TeraMap cfg, int base,
      int options);

  /**
   * The entries that continue a prefix which is itself an entry.
   *
   * @param string the prefix
   * @param maxStrings how many at most, taken into 1..10000
   * @return the completions; empty when there are none
   */
  public native String[] complete(String string, int maxStrings);

  /**
   * The exact (or glob) lookup: at most one candidate at 255.
   *
   * @param string the query
   * @param no_glob the recall option bits (NO_GLOB 1 reads glob characters literally)
   * @return the result, owned by the returned object
   */
  public native TeraResult exact(String string, int no_glob);

  /**
   * The fill rate of the slot array after the build.
   *
   * @return percent; 0 before a build
   */
  public native int getCapacity();

  /**
   * The number of paths of the main automaton.
   *
   * @return the number; 0 before a build
   */
  public native int getNumPaths();

  /**
   * The entry at a path index.
   *
   * @param ind the path index
   * @return the entry
   */
  public native String getEntry(int ind);

  /**
   * The entry of an id (a build with REVERSE).
   *
   * @param ind the id
   * @return the entry
   */
  public native String getString(int ind);

  /**
   * The ids stored with an entry.
   *
   * @param string the entry
   * @return the ids; empty for a string that is no entry
   */
  public native int[] getInfos(String string);

  /**
   * The index's own map, a part of this object.
   *
   * @return the map
   */
  public native TeraMap getTeraMap();

  /**
   * Up to {@code maxStrings} entries that begin with the query, at 255.
   *
   * @param string the prefix
   * @param options the recall option bits
   * @param maxStrings how many at most
   * @param strings 1 to give the candidates their strings
   * @return the result, owned by the returned object
   */
  public native TeraResult interval(String string, int options, int maxStrings, int strings);

  /**
   * The approximate recall. With {@code result} given, that result is filled (its own query
   * and limits apply) and the returned object is a second view of it, valid while the given
   * object lives.
   *
   * @param question the query
   * @param options the recall option bits
   * @param mode the matching mode
   * @param model the scoring model
   * @param minValue the least quality kept
   * @param maxCands the most candidates kept
   * @param maxDist the largest distance from the best quality
   * @param maxEdit the most edit operations
   * @param penalty the penalty of alias hits
   * @param result a result to fill; null for a new one
   * @param reporter where warnings go; null for none
   * @return the result
   * @throws NullPointerException "mode", "model", then "question"
   */
  public native TeraResult recall(String question, int options, TeraEval.Algo mode,
      TeraEval.Model model, int minValue, int maxCands, int maxDist, int maxEdit, int penalty,
      TeraResult result, AceReporter reporter);

  /**
   * Writes the automaton and its id map to the reporter.
   *
   * @param reporter where the lines go; null for none
   * @return the kernel's value
   */
  public native int print(AceReporter reporter);

  /**
   * Scans a text for entries: a graph over its word gaps, an edge per run of words found.
   *
   * @param text the text
   * @param options the recall option bits
   * @param minValue the least quality kept
   * @param numCands the most candidates per edge
   * @param maxDist the largest distance from the best quality
   * @param maxEdit the most edit operations
   * @param model the scoring model; null for REDUNDANT
   * @return the graph, owned by the returned object
   * @throws JieException "TeraAuto.scan: No object returned" for a text without a word
   */
  public native TeraScanGraph scan(String text, int options, int minValue, int numCands,
      int maxDist, int maxEdit, TeraEval.Model model);

  /**
   * Splits the query into a left and a right entry; each candidate's text is "left;right",
   * "-BLANK-" standing for an empty part.
   *
   * @param query the query
   * @param options the recall option bits (DONT_RESOLVE 8 leaves the parts unresolved)
   * @param minLeft the shortest left part
   * @param minRight the shortest right part
   * @param model the scoring model; null for MAXIMUM
   * @param minValue the least quality kept
   * @param maxCands the most candidates kept
   * @param maxDist the largest distance from the best quality
   * @param maxEdit the most edit operations per part
   * @return the result, owned by the returned object
   */
  public native TeraResult decompose(String query, int options, int minLeft, int minRight,
      TeraEval.Model model, int minValue, int maxCands, int maxDist, int maxEdit);
}
