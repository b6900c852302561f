package com.quorvent.jie;

/**
 * An id-to-string table: lines numbered from 0, built from a text file or a String array,
 * optionally compressed, saved and loaded like every persisted object. Every native raises
 * {@link NullPointerException} named after the parameter for a null argument
 * ({@link IllegalStateException} for a closed table) and {@link JieException} for a kernel failure.
 *
 * <p>Threads: an object may be handed from one thread to another, but does not work on two
 * calls at once: calls on it (and on the objects taken from it) from several threads wait for
 * each other. {@link #close} may come from any thread at any time: a call running on the object
 * finishes first.
 */
public class TeraIndex extends JieObject {
  /** An empty table, owned by this object. */
  public TeraIndex() {
    super(0);
    createInstance();
  }

  /**
   * Natives make their objects through this constructor.
   *
   * @param ref 0
   */
  TeraIndex(long ref) {
    super(ref);
  }

  private native void createInstance();

  @Override
  public synchronized native void destroy(boolean immediate);

  /**
   * Takes over what {@code other} owns.
   *
   * @param other the table to take over
   */
  public synchronized native void copyInstance(TeraIndex other);

  /**
   * Writes the table to a file.
   *
   * @param filename the file
   * @param reporter where errors go; null for none
   * @return the kernel's value
   */
  public native int dump(String filename, AceReporter reporter);

  /**
   * Loads the table from a file written by {@link #dump}.
   *
   * @param filename the file
   * @param mode 0 read, 1 map, 2 map and lock, 3 map and touch every page
   * @return the kernel's value
   * @throws JieException "TeraIndex.load: Negative value returned" when it does not load
   */
  public native int load(String filename, int mode);

  /**
   * The bytes {@link #dump} would write.
   *
   * @return a new array
   */
  public native byte[] toBuffer();

  /**
   * A new table read from the bytes of {@link #toBuffer}.
   *
   * @param buffer the bytes
   * @return the new table, owned by the returned object
   */
  public static native TeraIndex fromBuffer(byte[] buffer);

  /**
   * A new table read from a file of {@link #dump}.
   *
   * @param filename the file
   * @return the new table, owned by the returned object
   * @throws JieException "TeraIndex.factory: No object returned" when the file holds none
   */
  public static native TeraIndex factory(String filename);

  /**
   * Replaces the content: one line per string, in array order.
   *
   * @param strings the lines; no element may be null
   * @param compress whether the table is compressed
   * @param reporter where errors go; null for none
   * @return the kernel's value
   * @throws NullPointerException "strings"
   * @throws JieException "Error in PL Java API for  variable !" for a null element
   */
  public native int listMake(String[] strings, boolean compress, AceReporter reporter);

  /**
   * Replaces the content: one line per line of a text file.
   *
   * @param filename the file
   * @param compress whether the table is compressed
   * @param reporter where errors go; null for none
   * @return the kernel's value
   * @throws NullPointerException "filename"
   */
  public native int make(String filename, boolean compress, AceReporter reporter);

  /**
   * The line with the index.
   *
   * @param index 0 to {@link #getSize} - 1
   * @return the line
   * @throws JieException "TeraIndex.getLine: No string returned" outside the table
   */
  public native String getLine(int index);

  /**
   * The number of lines.
   *
   * @return the count
   */
  public native int getSize();
}
