package com.quorvent.jie;

/**
 * The parallelism settings shared by record-base builds and evaluations, process-wide: the
 * worker threads of a build, the parallel parts of fixed-form and free-form collection and
 * evaluation (each clamped to 1 to 64) and the two parallel switches (stored as given). The
 * settings are not locked against searching threads: set them before such threads start. No
 * native hands out an object of this class; its settings are static. A negative answer raises
 * {@link JieException} "Negative value returned".
 */
public class DastParallelResource extends JieObject {
  /**
   * Natives make their objects through this constructor.
   *
   * @param ref 0
   */
  DastParallelResource(long ref) {
    super(ref);
  }

  @Override
  public synchronized native void destroy(boolean immediate);

  /**
   * Takes over what {@code other} owns.
   *
   * @param other the object to take over
   */
  public synchronized native void copyInstance(DastParallelResource other);

  /**
   * Sets the worker threads of a base build.
   *
   * @param num the threads
   * @return the stored value, clamped to 1 to 64
   */
  public static native int setNumBuildWorker(int num);

  /**
   * The worker threads of a base build.
   *
   * @return the threads
   */
  public static native int getNumBuildWorker();

  /**
   * Sets the parallel parts of the interval collection of fixed-form evaluation.
   *
   * @param num the parts
   * @return the stored value, clamped to 1 to 64
   */
  public static native int setMultifieldCollectParts(int num);

  /**
   * The parallel parts of the interval collection of fixed-form evaluation.
   *
   * @return the parts
   */
  public static native int getMultifieldCollectParts();

  /**
   * Sets the parallel parts of fixed-form evaluation.
   *
   * @param num the parts
   * @return the stored value, clamped to 1 to 64
   */
  public static native int setMultifieldEvalParts(int num);

  /**
   * The parallel parts of fixed-form evaluation.
   *
   * @return the parts
   */
  public static native int getMultifieldEvalParts();

  /**
   * Sets the parallel parts of the free-form interval collection.
   *
   * @param num the parts
   * @return the stored value, clamped to 1 to 64
   */
  public static native int setFlexFormCollectParts(int num);

  /**
   * The parallel parts of the free-form interval collection.
   *
   * @return the stored value, or 1 while flex-region parallelism is 2 or more
   */
  public static native int getFlexFormCollectParts();

  /**
   * Sets the parallel parts of free-form evaluation.
   *
   * @param num the parts
   * @return the stored value, clamped to 1 to 64
   */
  public static native int setFlexFormEvalParts(int num);

  /**
   * The parallel parts of free-form evaluation.
   *
   * @return the stored value, or 1 while flex-region parallelism is 2 or more
   */
  public static native int getFlexFormEvalParts();

  /**
   * Switches the parallel run of single-field queries.
   *
   * @param state non-zero: in parallel
   * @return the state (a negative one is stored and raised)
   */
  public static native int setSingleFieldParallel(int state);

  /**
   * The switch of the parallel run of single-field queries.
   *
   * @return the state
   */
  public static native int getSingleFieldParallel();

  /**
   * Switches the parallel evaluation of the regions of free-form evaluation.
   *
   * @param state the state; 2 or more makes the free-form part counts read 1
   * @return the state (a negative one is stored and raised)
   */
  public static native int setFlexRegionParallel(int state);

  /**
   * The switch of the parallel evaluation of free-form regions.
   *
   * @return the state
   */
  public static native int getFlexRegionParallel();
}
