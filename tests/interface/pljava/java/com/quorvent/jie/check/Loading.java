package com.quorvent.jie.check;

import com.quorvent.jie.JieUtils;
import com.quorvent.jie.TeraMapConfig;

/**
 * How the classes find the library, one case per VM (-Dpljava.case): "plutils" uses a class
 * with static natives only first; "missing" runs without java.library.path; "nulllog" runs with
 * a JieCallLog before jie.jar that hands native code no object; "bundled" runs the Maven jar
 * without java.library.path, so its own natives are extracted and loaded; "given" runs it with
 * the path (-Dpljava.dir the folder expected), which wins over the jar's copy; "foreign" runs
 * the Maven jar as on a platform it lacks; "stale" runs it over an extraction folder holding the
 * copies of a VM that died, of a live VM and of another program; "loaders" runs the Maven jar
 * (-Dpljava.jar) in two class loaders of one VM, each with its own natives.
 */
public final class Loading {
  private Loading() {}

  public static void main(String[] args) {
    String which = System.getProperty("pljava.case", "");
    switch (which) {
      case "plutils":
        Check.eq("a class with static natives only binds them", 0, JieUtils.deleteCppGarbage());
        try (TeraMapConfig config = new TeraMapConfig("utf-8")) {
          Check.eq("then the other classes", 0, config.setTokens("abc"));
        }
        break;
      case "missing":
        try {
          new TeraMapConfig("utf-8").close();
          Check.fail("without the library path", "nothing raised");
        } catch (UnsatisfiedLinkError e) {
          Check.yes("the error names the library: " + e.getMessage(),
              e.getMessage() != null && e.getMessage().contains("pellimar_jie"));
          Check.yes("and that the jar holds no natives: " + e.getMessage(),
              e.getMessage() != null && e.getMessage().endsWith("it holds none"));
        }
        break;
      case "foreign":
        // The VM reads the platform from these properties, which a program may set first.
        System.setProperty("os.arch", "sparcv9");
        try {
          new TeraMapConfig("utf-8").close();
          Check.fail("on a platform the jar lacks", "nothing raised");
        } catch (UnsatisfiedLinkError e) {
          String text = String.valueOf(e.getMessage());
          Check.yes("the error names the platform found: " + text,
              text.contains("no natives for this platform, linux-sparcv9"));
          Check.yes("and the platforms the jar holds: " + text,
              text.endsWith("it holds linux-x86_64"));
        }
        break;
      case "stale":
        stale();
        break;
      case "bundled":
      case "given":
        try (TeraMapConfig config = new TeraMapConfig("utf-8")) {
          Check.eq("the natives bind", 0, config.setTokens("abc"));
        }
        String from = mappedFrom("libpellimar_jie.so");
        String kernel = mappedFrom("libpellimar.so");
        if (which.equals("bundled")) {
          Check.yes("the jar's copy is loaded: " + from,
              from != null && from.contains("/pellimar-jie"));
          Check.yes("with the kernel beside it: " + kernel,
              kernel != null && from != null
                  && kernel.startsWith(from.substring(0, from.lastIndexOf('/') + 1)));
        } else {
          String dir = System.getProperty("pljava.dir", "?");
          // The file mapped is the one its versioned name leads to.
          Check.yes("the library of the given path is loaded: " + from,
              from != null && from.startsWith(dir + "/libpellimar_jie.so"));
        }
        break;
      case "loaders":
        // Two applications in one VM: each class loader gets the jar's natives of its own and
        // builds an index on its own classes' map (field and class ids of one loader used on
        // the other's objects made the second raise "argument type mismatch").
        int[] entries = new int[2];
        for (int loader = 0; loader < 2; loader++) {
          try {
            entries[loader] = entriesInLoader();
            Check.yes("loader " + loader + " builds its index", entries[loader] > 0);
            Check.eq("loader " + loader + " as the first", entries[0], entries[loader]);
          } catch (ReflectiveOperationException | java.net.MalformedURLException
                   | RuntimeException e) {
            Throwable cause = e.getCause() != null ? e.getCause() : e;
            Check.fail("loader " + loader, cause.toString());
          }
        }
        break;
      case "nulllog":
        try (TeraMapConfig config = new TeraMapConfig("utf-8")) {
          config.setTokens("a-z");
          Check.throwsRt("a null from logObject", "Could not get new Java object for JieCallLog!",
              config::compile);
          Check.throwsRt("also for a static builder",
              "Could not get new Java object for JieCallLog!", TeraMapConfig::compileGreek);
        }
        Check.eq("nothing is left behind", 0, JieUtils.deleteCppGarbage());
        break;
      default:
        Check.fail("case", "unknown case '" + which + "'");
    }
    Check.finish();
  }

  /**
   * The copies under the extraction folder: one of a VM that died (its lock file free) is
   * removed when the natives are extracted, one of a live VM (its lock held: here by this VM,
   * which cannot take it twice either) and a folder of another program stay.
   */
  static void stale() {
    try {
      java.nio.file.Path base = java.nio.file.Files.createTempDirectory("jie-extract");
      // Removed at exit after this VM's own copy (the hooks run in the reverse order).
      base.toFile().deleteOnExit();
      System.setProperty("com.quorvent.jie.tmpdir", base.toString());
      java.nio.file.Path dead = java.nio.file.Files.createDirectory(base.resolve("pellimar-jie-1"));
      java.nio.file.Files.write(dead.resolve("libpellimar.so.0.1"), new byte[1024]);
      java.nio.file.Files.createFile(base.resolve("pellimar-jie-1.lock"));
      java.nio.file.Path live = java.nio.file.Files.createDirectory(base.resolve("pellimar-jie-2"));
      java.nio.file.Files.write(live.resolve("libpellimar.so.0.1"), new byte[1024]);
      java.nio.file.Path liveLock = java.nio.file.Files.createFile(base.resolve("pellimar-jie-2.lock"));
      java.nio.file.Path other = java.nio.file.Files.createDirectory(base.resolve("pellimar-jie-x"));
      try (java.nio.channels.FileChannel channel = java.nio.channels.FileChannel.open(liveLock,
               java.nio.file.StandardOpenOption.WRITE);
           java.nio.channels.FileLock held = channel.lock()) {
        try (TeraMapConfig config = new TeraMapConfig("utf-8")) {
          Check.eq("the natives bind", 0, config.setTokens("abc"));
        }
        Check.yes("held: " + held, held.isValid());
      }
      Check.yes("the dead VM's copy is removed", !java.nio.file.Files.exists(dead));
      Check.yes("with its lock file", !java.nio.file.Files.exists(base.resolve("pellimar-jie-1.lock")));
      Check.yes("the live VM's copy stays", java.nio.file.Files.exists(live.resolve("libpellimar.so.0.1")));
      Check.yes("another program's folder stays", java.nio.file.Files.isDirectory(other));
      String from = mappedFrom("libpellimar_jie.so");
      Check.yes("the copy is in the folder named: " + from,
          from != null && from.startsWith(base + "/pellimar-jie-"));
      String folder = from == null ? "" : from.substring(0, from.lastIndexOf('/'));
      Check.yes("with its lock file beside it", java.nio.file.Files.exists(
          java.nio.file.Path.of(folder + ".lock")));
      for (java.nio.file.Path left : new java.nio.file.Path[] {live.resolve("libpellimar.so.0.1"),
          live, liveLock, other}) {
        java.nio.file.Files.deleteIfExists(left);
      }
    } catch (java.io.IOException e) {
      Check.fail("the extraction folder", e.toString());
    }
  }

  /**
   * The entry count of an index of three words built through the jar (-Dpljava.jar) in a class
   * loader of its own, which sees none of the class path's classes.
   */
  static int entriesInLoader() throws ReflectiveOperationException, java.net.MalformedURLException {
    java.net.URL jar = java.nio.file.Path.of(System.getProperty("pljava.jar")).toUri().toURL();
    ClassLoader loader = new java.net.URLClassLoader(new java.net.URL[] {jar},
        ClassLoader.getPlatformClassLoader());
    Class<?> configClass = loader.loadClass("com.quorvent.jie.TeraMapConfig");
    Class<?> mapClass = loader.loadClass("com.quorvent.jie.TeraMap");
    Class<?> editClass = loader.loadClass("com.quorvent.jie.TeraEdit");
    Object config = configClass.getConstructor(String.class).newInstance("utf-8");
    configClass.getMethod("setTokens", String.class).invoke(config, "a-z");
    Object map = configClass.getMethod("compile").invoke(config);
    Object edit = editClass.getMethod("fromStringArray", String[].class, mapClass,
            Class.forName("[Lcom.quorvent.jie.JieAlias;", false, loader),
            loader.loadClass("com.quorvent.jie.AceReporter"))
        .invoke(null, new String[] {"alpha", "beta", "gamma"}, map, null, null);
    return (Integer) editClass.getMethod("getNumEntries").invoke(edit);
  }

  /** The file a mapping of the process comes from whose name starts with `name`, or null. */
  static String mappedFrom(String name) {
    try {
      for (String line : java.nio.file.Files.readAllLines(java.nio.file.Path.of("/proc/self/maps"))) {
        int slash = line.lastIndexOf('/');
        if (slash >= 0 && line.startsWith(name, slash + 1)) return line.substring(line.indexOf('/'));
      }
    } catch (java.io.IOException e) {
      Check.fail("reading /proc/self/maps", e.toString());
    }
    return null;
  }
}
