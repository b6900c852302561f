package com.quorvent.jie;

/**
 * The generator of decomposition aliases: finds runs of single words of a log that together
 * spell an entry and appends them to an alias file. A call on a closed object raises
 * {@link IllegalStateException} naming the class.
 *
 * <p>Threads: an object may be handed from one thread to another, but does not work on two
 * calls at once: calls on it (and on the objects taken from it) from several threads wait for
 * each other. {@link #close} may come from any thread at any time: a call running on the object
 * finishes first.
 */
public class TeraMultiAlias extends JieObject {
  /**
   * A generator over the map, owned by this object.
   *
   * @param mapObj the character map
   * @param logFile the log whose words make the scanning automaton; null or empty makes
   *     {@link #init} fail
   * @param aliasFile the file the aliases are appended to; null or empty makes {@link #init}
   *     fail
   * @param penalty the alias penalty per split
   * @param addSeps separators besides blank for splitting log lines; null for none
   * @param maxEdit the edits allowed in a word match
   * @param minQual the least quality of an approximate hit
   * @throws NullPointerException "mapObj"
   */
  public TeraMultiAlias(TeraMap mapObj, String logFile, String aliasFile, int penalty,
      String addSeps, int maxEdit, int minQual) {
    super(0);
    createInstance(mapObj, logFile, aliasFile, penalty, addSeps, maxEdit, minQual);
  }

  /**
   * Natives make their objects through this constructor.
   *
   * @param ref 0
   */
  TeraMultiAlias(long ref) {
    super(ref);
  }

  private native void createInstance(TeraMap mapObj, String logFile, String aliasFile,
      int penalty, String addSeps, int maxEdit, int minQual);

  @Override
  public synchronized native void destroy(boolean immediate);

  /**
   * Takes over what {@code other} owns.
   *
   * @param other the generator to take over
   */
  public synchronized native void copyInstance(TeraMultiAlias other);

  /**
   * Builds the scanning automaton and reads the alias file.
   *
   * @return 1
   * @throws JieException "TeraMultiAlias.init: Negative value returned" on failure
   */
  public native int init();

  /**
   * Scans one entry and records the runs of log words that spell it.
   *
   * @param jline the entry
   * @return 0
   * @throws NullPointerException "jline"
   */
  public native int processEntry(String jline);

  /**
   * Appends every new alias seen at least {@code minConf} times to the alias file.
   *
   * @param minConf the least count
   * @return the number appended
   */
  public native int dump(int minConf);
}
