package com.quorvent.jie.check;

import com.quorvent.jie.PLUtils;
import com.quorvent.jie.TeraMapConfig;

/**
 * How the classes find the library, one case per VM (-Dpljava.case): "plutils" uses a class
 * with static natives only first; "missing" runs without java.library.path; "nulllog" runs with
 * a JieCallLog before jie.jar that hands native code no object; "bundled" runs the Maven jar
 * without java.library.path, so its own natives are extracted and loaded; "given" runs it with
 * the path (-Dpljava.dir the folder expected), which wins over the jar's copy; "loaders" runs
 * the Maven jar (-Dpljava.jar) in two class loaders of one VM, each with its own natives.
 */
public final class Loading {
  private Loading() {}

  public static void main(String[] args) {
    String which = System.getProperty("pljava.case", "");
    switch (which) {
      case "plutils":
        Check.eq("a class with static natives only binds them", 0, PLUtils.deleteCppGarbage());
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
        }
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
        Check.eq("nothing is left behind", 0, PLUtils.deleteCppGarbage());
        break;
      default:
        Check.fail("case", "unknown case '" + which + "'");
    }
    Check.finish();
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
