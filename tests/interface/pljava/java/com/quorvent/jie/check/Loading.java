package com.quorvent.jie.check;

import com.quorvent.jie.PLUtils;
import com.quorvent.jie.TeraMapConfig;

/**
 * How the classes find the library, one case per VM (-Dpljava.case): "plutils" uses a class
 * with static natives only first; "missing" runs without java.library.path; "nulllog" runs with
 * a JieCallLog before jie.jar that hands native code no object; "bundled" runs the Maven jar
 * without java.library.path, so its own natives are extracted and loaded; "given" runs it with
 * the path (-Dpljava.dir the folder expected), which wins over the jar's copy.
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
