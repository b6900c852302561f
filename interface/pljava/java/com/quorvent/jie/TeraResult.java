package com.quorvent.jie;

/**
 * The candidates of one lookup, grouped by quality: a list of {@link TeraCandGroup}s, each
 * holding the {@link TeraCand}s that reached its quality. Walk it with {@link #getFirstGroup},
 * {@link TeraCandGroup#getFirstCand} and the {@code getNext} of both; each step hands out a new
 * object that keeps the one it came from alive, so a walk may outlive this object. A native that
 * changes the lists ({@link #add}, {@link #mergeUnresolved}, {@link #highFirst},
 * {@link #lowFirst}, {@link #expand}, {@link #addStrings}) makes every group and candidate
 * object taken before raise {@link JieException} "Cannot reference a deleted Jie object!".
 *
 * <p>Threads: an object may be handed from one thread to another, but does not work on two
 * calls at once: calls on it (and on the objects taken from it) from several threads wait for
 * each other. {@link #close} may come from any thread at any time: a call running on the object
 * finishes first.
 */
public class TeraResult extends JieObject {
  /**
   * An empty result with its limits, owned by this object.
   *
   * @param minValue the lowest quality kept (clamped to 0..255)
   * @param maxCands the most candidates kept (clamped to 1..1000000)
   * @param maxDist the widest quality distance to the best (clamped to 0..255)
   * @param query the query text the result is named after; null for none
   */
  public TeraResult(int minValue, int maxCands, int maxDist, String query) {
    super(0);
    createInstance(minValue, maxCands, maxDist, query);
  }

  /**
   * Natives make their objects through this constructor.
   *
   * @param ref 0
   */
  TeraResult(long ref) {
    super(ref);
  }

  private native void createInstance(int minValue, int maxCands, int maxDist, String query);

  @Override
  public synchronized native void destroy(boolean immediate);

  /**
   * Takes over what {@code other} owns; both objects then reach the same result.
   *
   * @param other the result to take over
   */
  public synchronized native void copyInstance(TeraResult other);

  /**
   * Adds a candidate with one info and a copy of the string.
   *
   * @param quality its quality
   * @param info its info
   * @param string its text; null for none
   * @return the kernel's value: 0 when the quality is below the minimum and nothing was added
   */
  public native int add(int quality, int info, String string);

  /**
   * Fills this result with the first candidate of every entry of both results, best first.
   *
   * @param first one result
   * @param second the other
   * @return the kernel's value
   * @throws NullPointerException "first" or "second"
   */
  public native int mergeUnresolved(TeraResult first, TeraResult second);

  /**
   * Orders the groups best first.
   *
   * @return the kernel's value
   */
  public native int highFirst();

  /**
   * Orders the groups worst first.
   *
   * @return the kernel's value
   */
  public native int lowFirst();

  /**
   * The first group of the current order; null for an empty result.
   *
   * @return a group object that keeps this result alive
   */
  public native TeraCandGroup getFirstGroup();

  /**
   * The query text the result was made for.
   *
   * @return the text
   * @throws JieException "TeraResult.getString: No string returned" without one
   */
  public native String getString();

  /**
   * The number of candidates.
   *
   * @return the count
   */
  public native int numCands();

  /**
   * Prints the result to the standard output.
   *
   * @return the kernel's value
   */
  public native int print();

  /**
   * The lowest quality kept.
   *
   * @return 0 to 255
   */
  public native int getMinValue();

  /**
   * The most candidates kept.
   *
   * @return 1 to 1000000
   */
  public native int getMaxCands();

  /**
   * The widest quality distance to the best candidate.
   *
   * @return 0 to 255
   */
  public native int getMaxDist();

  /**
   * The group limit.
   *
   * @return 10000 unless the trace value BIGGEST_GROUP sets another
   */
  public native int getBiggest();

  /**
   * Replaces every candidate of several infos by one candidate per info.
   *
   * @return the kernel's value
   */
  public native int expand();

  /**
   * Gives every candidate without string the table's line of its entry.
   *
   * @param tindex the table
   * @return the kernel's value
   * @throws NullPointerException "tindex"
   */
  public native int addStrings(TeraIndex tindex);
}
