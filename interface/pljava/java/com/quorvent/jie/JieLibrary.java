package com.quorvent.jie;

/**
 * The one holder of the native library. Every class with natives touches it in its static
 * initialiser, so whichever class a program uses first, the natives are bound before its first
 * call. A Java program of its own loads {@code libpellimar_jie} from {@code java.library.path};
 * in the library's embedded engine the library is already in the process, and the engine loads
 * that very file through {@link #load} after it has cleared
 * {@link JieJavaOptions#isStandalone}, so no second copy (with second caches and lists) is made.
 */
final class JieLibrary {
  /** The name given to {@link System#loadLibrary}. */
  static final String NAME = "pellimar_jie";

  static {
    if (JieJavaOptions.isStandalone) System.loadLibrary(NAME);
  }

  private JieLibrary() {}

  /** Runs the static initialiser once; nothing else. */
  static void touch() {}

  /**
   * Loads the library file already in the process (the embedded engine's call).
   *
   * @param path the absolute path of the loaded library
   */
  static void load(String path) {
    System.load(path);
  }
}
