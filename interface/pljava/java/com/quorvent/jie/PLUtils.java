package com.quorvent.jie;

import java.io.PrintWriter;
import java.io.StringWriter;
import java.util.Map;
import java.util.concurrent.ConcurrentHashMap;

/** Process-wide services of the library. */
public final class PLUtils {
  static {
    JieLibrary.touch();
  }

  private static volatile int precision;
  private static volatile String dataDir;
  private static volatile String resourcesDir;
  private static final Map<String, TeraMap> extractMappings = new ConcurrentHashMap<>();

  private PLUtils() {}

  /**
   * Deletes every kernel object whose deletion waits on the deferred list; the number deleted.
   */
  public static native int deleteCppGarbage();

  /** Stores the precision of the host; the one stored before. */
  public static int setPrecision(int value) {
    int before = precision;
    precision = value;
    return before;
  }

  public static int getPrecision() {
    return precision;
  }

  /** Stores the host's data directory; 0, -1 for null. */
  public static int setDataDir(String directory) {
    if (directory == null) return -1;
    dataDir = directory;
    return 0;
  }

  public static String getDataDir() {
    return dataDir;
  }

  /** Stores the host's resources directory; 0, -1 for null. */
  public static int setResourcesDir(String directory) {
    if (directory == null) return -1;
    resourcesDir = directory;
    return 0;
  }

  public static String getResourcesDir() {
    return resourcesDir;
  }

  /**
   * Keeps a character map under a name; the map is this class's own. A map kept before under
   * the name is destroyed. 0, -1 for a null name or map.
   */
  public static int addExtractMapping(String name, TeraMap map) {
    if (name == null || map == null) return -1;
    TeraMap before = extractMappings.put(name, map);
    if (before != null && before != map) before.destroy(false);
    return 0;
  }

  /** The map kept under a name, or null. */
  public static TeraMap getExtractMapping(String name) {
    return name == null ? null : extractMappings.get(name);
  }

  /** The stack trace of a throwable as printed text. */
  public static String getStackTrace(Throwable thrown) {
    if (thrown == null) return null;
    StringWriter text = new StringWriter();
    thrown.printStackTrace(new PrintWriter(text));
    return text.toString();
  }
}
