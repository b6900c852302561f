package com.quorvent.jie;

import java.io.PrintWriter;
import java.io.StringWriter;
import java.util.Map;
import java.util.concurrent.ConcurrentHashMap;

/**
 * Process-wide services of the library: the calling thread's allocator settings and checks, a
 * log line on the scripting reporter, trace switches, the default number of threads, managed
 * files and the drain of the deferred-deletion list; beside them the host's settings that the
 * script engines read. Trace switches, the default number of threads and the managed files are
 * process-wide: set them before concurrent work starts. A negative int or a null string raises
 * {@link JieException} ("Negative value returned", "No string returned"); a null argument
 * raises {@link NullPointerException} named after the parameter.
 */
public class JieUtils {
  static {
    JieLibrary.touch();
  }

  private static volatile int precision;
  private static volatile String dataDir;
  private static volatile String resourcesDir;
  private static final Map<String, TeraMap> extractMappings = new ConcurrentHashMap<>();

  // Package-private for PLUtils, the class's older name, which extends it.
  JieUtils() {}

  /**
   * Deletes every kernel object whose deletion waits on the deferred list.
   *
   * @return the number deleted, 0 when none waited
   */
  public static native int deleteCppGarbage();

  /**
   * Warns of every allocation above the limit that bypasses the size classes, in the calling
   * thread's allocator.
   *
   * @param limit the limit in bytes; 0 switches the warning off
   * @return the limit (a negative one, also off, is stored and raised)
   */
  public static native int aceAllocWarning(int limit);

  /**
   * Gives every block size below the bound that shares a size class with the next size a class
   * of its own, in the calling thread's allocator.
   *
   * @param maxDebug the bound
   * @return 0
   */
  public static native int aceAllocDebug(int maxDebug);

  /**
   * Switches the calling thread's type memory check.
   *
   * @param flag non-zero: on
   * @return 0
   */
  public static native int aceTypeMemCheck(int flag);

  /**
   * Switches the calling thread's array memory check.
   *
   * @param flag non-zero: on
   * @return 0
   */
  public static native int aceArrayMemCheck(int flag);

  /**
   * Prints a line on the scripting reporter (the default reporter while none is set for
   * scripts), with the reporter's time stamp where it adds one.
   *
   * @param str the text
   * @return what the reporter answered
   * @throws NullPointerException "str"
   */
  public static native int log(String str);

  /**
   * Sets every trace switch or tuning value named in the text to the level.
   *
   * @param trace the names
   * @param level the level
   * @return 0
   * @throws NullPointerException "trace"
   */
  public static native int setTrace(String trace, int level);

  /**
   * The default number of threads of parallel work (initially 1).
   *
   * @return the number
   */
  public static native int getDefaultNumThreads();

  /**
   * Sets the default number of threads of parallel work.
   *
   * @param num the number
   * @return the stored value, clamped to 1 to 2048
   */
  public static native int setDefaultNumThreads(int num);

  /**
   * Registers a file under an access name; the first registration ends for good the mode in
   * which a name is taken as a path of its own.
   *
   * @param jpath the file's path
   * @param jname the access name
   * @return the number of registered names; -1 (raised) for an empty path or name
   * @throws NullPointerException "jpath", then "jname"
   */
  public static native int addManagedFile(String jpath, String jname);

  /**
   * The file of an access name: before the first registration the name itself when such a
   * file can be read, afterwards the path registered under it.
   *
   * @param jname the access name
   * @return the path, or null (raised) for none
   * @throws NullPointerException "jname"
   */
  public static native String getManagedFile(String jname);

  /**
   * Stores the precision of the host.
   *
   * @param value the precision
   * @return the one stored before
   */
  public static int setPrecision(int value) {
    int before = precision;
    precision = value;
    return before;
  }

  /**
   * The precision of the host.
   *
   * @return the precision
   */
  public static int getPrecision() {
    return precision;
  }

  /**
   * Stores the host's data directory.
   *
   * @param directory the directory
   * @return 0, -1 for null
   */
  public static int setDataDir(String directory) {
    if (directory == null) return -1;
    dataDir = directory;
    return 0;
  }

  /**
   * The host's data directory.
   *
   * @return the directory, or null
   */
  public static String getDataDir() {
    return dataDir;
  }

  /**
   * Stores the host's resources directory.
   *
   * @param directory the directory
   * @return 0, -1 for null
   */
  public static int setResourcesDir(String directory) {
    if (directory == null) return -1;
    resourcesDir = directory;
    return 0;
  }

  /**
   * The host's resources directory.
   *
   * @return the directory, or null
   */
  public static String getResourcesDir() {
    return resourcesDir;
  }

  /**
   * Keeps a character map under a name; the map is this class's own. A map kept before under
   * the name is destroyed.
   *
   * @param name the name
   * @param map the map
   * @return 0, -1 for a null name or map
   */
  public static int addExtractMapping(String name, TeraMap map) {
    if (name == null || map == null) return -1;
    TeraMap before = extractMappings.put(name, map);
    if (before != null && before != map) before.destroy(false);
    return 0;
  }

  /**
   * The map kept under a name.
   *
   * @param name the name
   * @return the map, or null
   */
  public static TeraMap getExtractMapping(String name) {
    return name == null ? null : extractMappings.get(name);
  }

  /**
   * The stack trace of a throwable as printed text.
   *
   * @param thrown the throwable
   * @return the text, null for null
   */
  public static String getStackTrace(Throwable thrown) {
    if (thrown == null) return null;
    StringWriter text = new StringWriter();
    thrown.printStackTrace(new PrintWriter(text));
    return text.toString();
  }
}
