package com.quorvent.jie;

import java.io.IOException;
import java.io.InputStream;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;

/**
 * The one holder of the native library. Every class with natives touches it in its static
 * initialiser, so whichever class a program uses first, the natives are bound before its first
 * call. A Java program of its own loads {@code libpellimar_jie} from {@code java.library.path}
 * when it is there (a given path wins); otherwise from the copy the jar carries for the
 * platform, extracted with the kernel library beside it into a fresh temporary folder. In the
 * library's embedded engine the library is already in the process, and the engine loads that
 * very file through {@link #load} after it has cleared {@link JieJavaOptions#isStandalone}, so
 * no second copy (with second caches and lists) is made.
 */
final class JieLibrary {
  /** The name given to {@link System#loadLibrary}. */
  static final String NAME = "pellimar_jie";

  /** Where the jar keeps its natives, one folder per platform. */
  static final String BUNDLE = "/com/quorvent/jie/native/";

  static {
    if (JieJavaOptions.isStandalone) {
      loadStandalone();
      // The VM is the host: the kernel's lines go to its logger, never to the process's
      // standard output or error.
      useLogger(new JieLog());
    }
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

  /** The platform folder of the bundled natives, as {@code os-arch}. */
  static String platform() {
    String os = System.getProperty("os.name", "").toLowerCase(java.util.Locale.ROOT);
    String arch = System.getProperty("os.arch", "").toLowerCase(java.util.Locale.ROOT);
    if (os.startsWith("linux")) os = "linux";
    if (arch.equals("amd64")) arch = "x86_64";
    return os + "-" + arch;
  }

  private static void loadStandalone() {
    try {
      System.loadLibrary(NAME);
      return;
    } catch (UnsatisfiedLinkError notOnPath) {
      if (!loadBundled()) throw notOnPath;
    }
  }

  /**
   * Extracts and loads the natives the jar carries for this platform: the kernel library first,
   * so the face's library finds it already in the process.
   *
   * @return false when the jar carries none for this platform
   */
  private static boolean loadBundled() {
    String folder = BUNDLE + platform() + "/";
    String[] names;
    try (InputStream list = JieLibrary.class.getResourceAsStream(folder + "libraries")) {
      if (list == null) return false;
      names = new String(list.readAllBytes(), java.nio.charset.StandardCharsets.UTF_8)
          .trim().split("\\s+");
    } catch (IOException e) {
      throw linkError("cannot read the bundled list of " + folder, e);
    }
    try {
      Path dir = Files.createTempDirectory("pellimar-jie");
      dir.toFile().deleteOnExit();
      Path last = null;
      for (String name : names) {
        Path file = dir.resolve(name);
        try (InputStream in = JieLibrary.class.getResourceAsStream(folder + name)) {
          if (in == null) throw linkError("the jar lacks " + folder + name, null);
          Files.copy(in, file, StandardCopyOption.REPLACE_EXISTING);
        }
        file.toFile().deleteOnExit();
        last = file;
      }
      for (String name : names) System.load(dir.resolve(name).toString());
      return last != null;
    } catch (IOException e) {
      throw linkError("cannot extract the bundled " + NAME, e);
    }
  }

  // Makes a reporter over `target` the process default and the one the default falls back to
  // when the reporter set as default is destroyed.
  private static native void useLogger(Object target);

  private static UnsatisfiedLinkError linkError(String text, Throwable cause) {
    UnsatisfiedLinkError error = new UnsatisfiedLinkError(NAME + ": " + text);
    if (cause != null) error.initCause(cause);
    return error;
  }
}
