package com.quorvent.jie;

/**
 * The aliases a generator produces for one string, newest first. Java never makes one: the
 * library hands them out. The one a Java alias generator is handed by the script engine is
 * valid during that call only; afterwards the object is empty and refuses every call.
 *
 * <p>Threads: an object may be handed from one thread to another, but does not work on two
 * calls at once: calls on it (and on the objects taken from it) from several threads wait for
 * each other. {@link #close} may come from any thread at any time: a call running on the object
 * finishes first.
 */
public class DastAliasGenResult extends JieObject {
  /**
   * Natives make their objects through this constructor.
   *
   * @param ref 0
   */
  DastAliasGenResult(long ref) {
    super(ref);
  }

  @Override
  public synchronized native void destroy(boolean immediate);

  /**
   * Takes over what {@code other} owns.
   *
   * @param other the result to take over
   */
  public synchronized native void copyInstance(DastAliasGenResult other);

  /**
   * Adds an alias (copied) in front of those already held.
   *
   * @param jalias the alias
   * @param penalty its penalty
   * @return the number of aliases held afterwards
   * @throws NullPointerException "jalias"
   * @throws IllegalStateException for a closed object
   */
  public native int addAlias(String jalias, int penalty);
}
