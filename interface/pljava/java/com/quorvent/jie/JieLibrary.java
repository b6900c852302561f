package com.quorvent.jie;

import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.nio.channels.FileChannel;
import java.nio.channels.FileLock;
import java.nio.channels.OverlappingFileLockException;
import java.nio.file.DirectoryStream;
import java.nio.file.FileVisitResult;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.SimpleFileVisitor;
import java.nio.file.StandardCopyOption;
import java.nio.file.StandardOpenOption;
import java.nio.file.attribute.BasicFileAttributes;
import java.util.ArrayList;
import java.util.Enumeration;
import java.util.List;
import java.util.TreeSet;
import java.util.jar.JarEntry;
import java.util.jar.JarFile;

/**
 * The one holder of the native library. Every class with natives touches it in its static
 * initialiser, so whichever class a program uses first, the natives are bound before its first
 * call. A Java program of its own loads {@code libpellimar_jie} from {@code java.library.path}
 * when it is there (a given path wins); otherwise from the copy the jar carries for the
 * platform, extracted with the kernel library beside it into a fresh folder of its own under
 * {@code java.io.tmpdir} (or the folder the property {@value #TMPDIR_PROPERTY} names). Each copy
 * has a lock file beside it that its VM holds while it lives: a VM that was killed or crashed
 * leaves its copy behind, and the next VM to extract removes every copy whose lock no VM holds.
 * In the library's embedded engine the library is already in the process, and the engine loads
 * that very file through {@link #load} after it has cleared {@link JieJavaOptions#isStandalone},
 * so no second copy (with second caches and lists) is made.
 */
final class JieLibrary {
  /** The name given to {@link System#loadLibrary}. */
  static final String NAME = "pellimar_jie";

  /** Where the jar keeps its natives, one folder per platform. */
  static final String BUNDLE = "/com/quorvent/jie/native/";

  /** The property naming the folder the natives are extracted into (default java.io.tmpdir). */
  static final String TMPDIR_PROPERTY = "com.quorvent.jie.tmpdir";

  /** The names of the extracted copies: {@code <prefix><n>} and its lock {@code <prefix><n>.lock}. */
  static final String COPY_PREFIX = "pellimar-jie-";

  private static final String LOCK_SUFFIX = ".lock";

  // The lock of this VM's copy, held (never closed) until the VM ends.
  private static FileChannel copyLock;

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
      if (!loadBundled()) throw noNatives(notOnPath);
    }
  }

  // Neither the library path nor the jar serves this platform: the error names the platform
  // found and those the jar holds.
  private static UnsatisfiedLinkError noNatives(UnsatisfiedLinkError notOnPath) {
    List<String> held = bundledPlatforms();
    UnsatisfiedLinkError error = new UnsatisfiedLinkError(NAME + ": not in java.library.path ("
        + System.getProperty("java.library.path", "") + "), and the jar holds no natives for "
        + "this platform, " + platform() + " (os.name " + System.getProperty("os.name") + ", os.arch "
        + System.getProperty("os.arch") + "); it holds "
        + (held.isEmpty() ? "none" : String.join(", ", held)));
    error.initCause(notOnPath);
    return error;
  }

  /** The platforms whose natives the jar (or class folder) of these classes carries, sorted. */
  static List<String> bundledPlatforms() {
    TreeSet<String> found = new TreeSet<>();
    String prefix = BUNDLE.substring(1);
    try {
      java.security.CodeSource source = JieLibrary.class.getProtectionDomain().getCodeSource();
      if (source == null) return new ArrayList<>(found);
      File where = new File(source.getLocation().toURI());
      if (where.isDirectory()) {
        File[] folders = new File(where, prefix).listFiles();
        for (File folder : folders == null ? new File[0] : folders) {
          if (new File(folder, "libraries").isFile()) found.add(folder.getName());
        }
      } else {
        try (JarFile jar = new JarFile(where)) {
          for (Enumeration<JarEntry> e = jar.entries(); e.hasMoreElements();) {
            String name = e.nextElement().getName();
            if (name.startsWith(prefix) && name.endsWith("/libraries")) {
              found.add(name.substring(prefix.length(), name.length() - "/libraries".length()));
            }
          }
        }
      }
    } catch (IOException | java.net.URISyntaxException | SecurityException
        | IllegalArgumentException e) {
      // Unreadable: the error then says the jar holds none.
    }
    return new ArrayList<>(found);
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
      Path base = Path.of(System.getProperty(TMPDIR_PROPERTY,
                                             System.getProperty("java.io.tmpdir")));
      Files.createDirectories(base);
      removeStaleCopies(base);
      Path dir = lockedCopyFolder(base);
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

  /**
   * A new folder for this VM's copy under {@code base}, with its lock file taken first and held
   * until the VM ends. A sweep of another VM may take a lock file between its creation and its
   * lock, and remove it: the lock then holds a file no longer there, and another is made.
   */
  private static Path lockedCopyFolder(Path base) throws IOException {
    for (int attempt = 0; ; ++attempt) {
      Path lock = Files.createTempFile(base, COPY_PREFIX, LOCK_SUFFIX);
      FileChannel channel = FileChannel.open(lock, StandardOpenOption.WRITE);
      channel.lock();
      if (!Files.exists(lock)) {
        channel.close();
        if (attempt < 8) continue;
        throw new IOException("the lock files in " + base + " are removed as they are made");
      }
      copyLock = channel;
      String stem = lock.getFileName().toString();
      Path dir = base.resolve(stem.substring(0, stem.length() - LOCK_SUFFIX.length()));
      Files.createDirectory(dir);
      // Removed in the reverse order: the files, the folder, then the lock.
      lock.toFile().deleteOnExit();
      dir.toFile().deleteOnExit();
      return dir;
    }
  }

  /**
   * Removes the copies under {@code base} that no live VM holds: those whose lock file this VM
   * can take. A copy of another user, or one this VM holds, is left alone.
   */
  static void removeStaleCopies(Path base) {
    try (DirectoryStream<Path> locks =
             Files.newDirectoryStream(base, COPY_PREFIX + "*" + LOCK_SUFFIX)) {
      for (Path lock : locks) {
        String stem = lock.getFileName().toString();
        Path dir = base.resolve(stem.substring(0, stem.length() - LOCK_SUFFIX.length()));
        try (FileChannel channel = FileChannel.open(lock, StandardOpenOption.WRITE);
             FileLock held = channel.tryLock()) {
          if (held == null) continue;
          deleteTree(dir);
          Files.deleteIfExists(lock);
        } catch (IOException | OverlappingFileLockException e) {
          // Not ours to take, or this VM's own.
        }
      }
    } catch (IOException e) {
      // An unreadable folder: nothing to remove.
    }
  }

  // Deletes a folder and what it holds, without following links.
  private static void deleteTree(Path dir) throws IOException {
    if (!Files.isDirectory(dir, java.nio.file.LinkOption.NOFOLLOW_LINKS)) {
      Files.deleteIfExists(dir);
      return;
    }
    Files.walkFileTree(dir, new SimpleFileVisitor<Path>() {
      @Override
      public FileVisitResult visitFile(Path file, BasicFileAttributes attributes)
          throws IOException {
        Files.delete(file);
        return FileVisitResult.CONTINUE;
      }

      @Override
      public FileVisitResult postVisitDirectory(Path folder, IOException failure)
          throws IOException {
        Files.delete(folder);
        return FileVisitResult.CONTINUE;
      }
    });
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
