package com.quorvent.jie;

/**
 * Base of every Java class that stands for a kernel object. {@code ref} holds the address of
 * the native wrapper (0 while there is none); only natives read or write it. Each class
 * declares its own natives {@code destroy} and, where objects can be copied,
 * {@code copyInstance}.
 *
 * <p>One object must not be destroyed, or copied into, on two threads at once.
 */
public abstract class JieObject implements AutoCloseable {
  protected long ref;

  /** Natives create objects through this constructor with 0 and fill {@code ref} themselves. */
  protected JieObject(long ref) {
    this.ref = ref;
  }

  /**
   * Releases this object's hold on its kernel object. With {@code immediate} an owned kernel
   * object is deleted now, otherwise its deletion waits for the next drain of the deferred
   * list. A second call does nothing.
   */
  public abstract void destroy(boolean immediate);

  /** Destroys the object at once. */
  @Override
  public void close() {
    destroy(true);
  }

  /** True while the object holds a wrapper. */
  public boolean isBound() {
    return ref != 0;
  }
}
