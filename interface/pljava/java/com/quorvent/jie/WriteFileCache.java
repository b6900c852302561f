package com.quorvent.jie;

/**
 * The cache of output files of full-text documents: texts appended to named files, each
 * answered by the reference (its byte offset as 13 digits) by which the full-text method finds
 * it later. Every file opened stays open until {@link #close}. The file names are trusted
 * configuration: a name the cache has not opened yet is created or emptied ("wb+") wherever
 * it points, so names must never come from document data. A call on a closed object raises
 * {@link IllegalStateException} naming the class.
 *
 * <p>{@link #closeFiles} closes the files and keeps the cache; {@link #close} (the release of
 * every {@link JieObject}) deletes the cache, which closes its files as well.
 *
 * <p>Threads: an object may be handed from one thread to another, but does not work on two
 * calls at once: calls on it (and on the objects taken from it) from several threads wait for
 * each other. {@link #close} may come from any thread at any time: a call running on the object
 * finishes first.
 */
public class WriteFileCache extends JieObject {
  /**
   * An empty cache, owned by this object; with a file name, that file is opened (emptied) and
   * made current.
   *
   * @param filename the first file; null for none
   * @throws JieException "Unable to open file for writing '...'" when it cannot be opened
   */
  public WriteFileCache(String filename) {
    super(0);
    createInstance(filename);
  }

  /**
   * Natives make their objects through this constructor.
   *
   * @param ref 0
   */
  WriteFileCache(long ref) {
    super(ref);
  }

  private native void createInstance(String filename);

  @Override
  public synchronized native void destroy(boolean immediate);

  /**
   * Takes over what {@code other} owns.
   *
   * @param other the cache to take over
   */
  public synchronized native void copyInstance(WriteFileCache other);

  /**
   * Appends the text and a NUL byte to the file, opening (emptying) a file the cache does not
   * hold yet.
   *
   * @param filename the file
   * @param text the text
   * @return the byte offset of the text in the file, as 13 decimal digits
   * @throws NullPointerException "filename", then "text"
   */
  public native String putString(String filename, String text);

  /**
   * Closes every file of the cache. A file written afterwards is opened (emptied) again.
   *
   * @return the number of files closed
   */
  public native int closeFiles();
}
