package com.quorvent.jie;

import java.lang.ref.Cleaner;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * Base of every Java class that stands for a kernel object. The private field {@code ref}
 * names the native wrapper (0 while there is none); only natives read or write it, and they
 * check every value they read against the wrappers alive in the process, so a value set by
 * reflection or kept from a destroyed object raises {@link IllegalStateException} instead of
 * reaching native memory. Each class declares its own natives {@code destroy} and
 * {@code copyInstance}, both {@code synchronized}, so one object is released once however many
 * threads destroy it.
 *
 * <p>Release is explicit: call {@link #destroy(boolean)} or {@link #close()} (an object is
 * {@link AutoCloseable}, so try-with-resources releases it at once). An object a program
 * forgets to close is released by a {@link Cleaner} once it is unreachable, its kernel object
 * deleted on the next drain of the deferred list (as {@code destroy(false)} would). Its native
 * memory is more than the collector sees (kilobytes for a lookup result), so once 20,000 or
 * more objects are open at a time a new one asks the collector to run; a program that keeps
 * many objects open (or many indexes and bases, which hold far more) closes them itself.
 *
 * <p>An object taken while walking a list (a lookup result's groups and candidates, a session
 * result's suggestions, status entries and candidates) keeps the object it was taken from
 * reachable, but not alive: closing that object frees it at once, and every object of the walk
 * then raises {@link JieStaleObjectException}.
 */
public abstract class JieObject implements AutoCloseable {
  static {
    JieLibrary.touch();
  }

  private static final Cleaner CLEANER = Cleaner.create();

  // A forgotten object holds native memory (kilobytes for a recall's result) that the collector
  // does not see against the few hundred bytes of its Java object: in a large heap nothing made
  // the collector run, and the process grew by gigabytes. So each new object reads the number
  // of wrappers alive, and once it passes the mark the collector is asked to run (the Cleaner
  // then releases what was forgotten); the mark moves to twice that number, never below the
  // budget, and comes down again with it, so a program that keeps many objects open asks for a
  // collection once per doubling only, and one that closes its objects never.
  private static final int CLEANING_BUDGET = 20_000;
  private static final AtomicInteger NEXT_COLLECTION = new AtomicInteger(CLEANING_BUDGET);

  private static void counted() {
    int live = liveWrappers();
    int mark = NEXT_COLLECTION.get();
    int next = (int) Math.min(Integer.MAX_VALUE, Math.max(CLEANING_BUDGET, 2L * live));
    if (live > mark) {
      if (NEXT_COLLECTION.compareAndSet(mark, next)) System.gc();
    } else if (mark > CLEANING_BUDGET && live < mark / 4) {
      NEXT_COLLECTION.compareAndSet(mark, next);
    }
  }

  // The wrappers alive in the process.
  private static native int liveWrappers();

  private long ref;
  // The object a walk started from, kept reachable for as long as this object is (natives set
  // it).
  @SuppressWarnings("unused")
  private Object keep;
  // What the Cleaner releases: the wrapper of `ref` and its serial, mirrored by the natives
  // whenever they set `ref`. It must not reach this object.
  private final Release release = new Release();

  /**
   * Natives create objects through this constructor with 0 and fill {@code ref} themselves.
   *
   * @param ref 0
   */
  protected JieObject(long ref) {
    this.ref = ref;
    CLEANER.register(this, release);
    counted();
  }

  /** The cleaning action of one object: drops its reference when it was never destroyed. */
  private static final class Release implements Runnable {
    private long ref;
    private long serial;

    @Override
    public void run() {
      long held = ref;
      if (held == 0) return;
      ref = 0;
      JieObject.release(held, serial);
    }
  }

  // Drops the reference of a Java object that is gone, when `ref` is still the wrapper with
  // `serial`.
  private static native void release(long ref, long serial);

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
