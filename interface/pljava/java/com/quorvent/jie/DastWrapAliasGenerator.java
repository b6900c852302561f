package com.quorvent.jie;

/**
 * An alias generator of the script engines, found by its name among the registered factories:
 * {@link #init} asks them, and {@link #generateAliases} lets the generator found add the
 * aliases of a string to a result. A null argument raises {@link NullPointerException} named
 * after the parameter.
 *
 * <p>Threads: an object may be handed from one thread to another, but does not work on two
 * calls at once: calls on it (and on the objects taken from it) from several threads wait for
 * each other. {@link #close} may come from any thread at any time: a call running on the object
 * finishes first.
 */
public class DastWrapAliasGenerator extends JieObject {
  /**
   * A generator of the name, not yet initialised, owned by this object.
   *
   * @param func the generator's name
   * @throws NullPointerException "func"
   */
  public DastWrapAliasGenerator(String func) {
    super(0);
    createInstance(func);
  }

  /**
   * Natives make their objects through this constructor.
   *
   * @param ref 0
   */
  DastWrapAliasGenerator(long ref) {
    super(ref);
  }

  private native void createInstance(String func);

  @Override
  public synchronized native void destroy(boolean immediate);

  /**
   * Takes over what {@code other} owns.
   *
   * @param other the generator to take over
   */
  public synchronized native void copyInstance(DastWrapAliasGenerator other);

  /**
   * Asks the registered factories, in their order, for a generator of the name.
   *
   * @return 0; -1 (raised as "Negative value returned", after the warning "Could not initialize
   *     alias generator with name '...': Factory returned null" on the default reporter) when
   *     none answers
   */
  public native int init();

  /**
   * The aliases of a string, added to the result.
   *
   * @param str the string
   * @param jresult the result the aliases go to
   * @return the generator's answer
   * @throws NullPointerException "str", then "jresult"
   * @throws JieException before a successful {@link #init}
   */
  public native int generateAliases(String str, DastAliasGenResult jresult);
}
