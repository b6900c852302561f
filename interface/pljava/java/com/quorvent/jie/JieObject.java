package com.quorvent.jie;

/**
 * Base of every Java class that stands for a kernel object. The private field {@code ref}
 * names the native wrapper (0 while there is none); only natives read or write it, and they
 * check every value they read against the wrappers alive in the process, so a value set by
 * reflection or kept from a destroyed object raises {@link NullPointerException} instead of
 * reaching native memory. Each class declares its own natives {@code destroy} and
 * {@code copyInstance}, both {@code synchronized}, so one object is released once however many
 * threads destroy it.
 *
 * <p>Release is explicit: call {@link #destroy(boolean)} or {@link #close()} (an object is
 * {@link AutoCloseable}, so try-with-resources releases it at once). There is no finaliser: an
 * object left to the garbage collector keeps its kernel object, which then leaks until the
 * process ends.
 */
public abstract class JieObject implements AutoCloseable {
  static {
    JieLibrary.touch();
  }

  private long ref;

  /**
   * Natives create objects through this constructor with 0 and fill {@code ref} themselves.
   *
   * @param ref 0
   */
  protected JieObject(long ref) {
    this.ref = ref;
  }

  /**
   * Releases this object's hold on its kernel object. With {@code immediate} an owned kernel
   * object is deleted now, otherwise its deletion waits for the next drain of the deferred
   * list. A second call does nothing.
   *
   * @param immediate whether an owned kernel object is deleted now
   */
  public abstract void destroy(boolean immediate);

  /** Destroys the object at once. */
  @Override
  public void close() {
    destroy(true);
  }

  /**
   * Whether the object holds a wrapper.
   *
   * @return true while the object holds a wrapper
   */
  public boolean isBound() {
    return ref != 0;
  }
}
