package com.quorvent.jie.check;

import com.quorvent.jie.DastSession;
import com.quorvent.jie.TeraMap;

/**
 * The kernel side of the settings and utility programs: the process-wide values read and set
 * straight through the kernel, snapshots of all of them, the thread registration count, and
 * teasers and alias generators made directly.
 */
public final class Settings {
  static {
    System.loadLibrary("pljava_settings_support");
  }

  private Settings() {}

  /** A snapshot of every process-wide value the face reaches; its number. */
  public static native int snapshot();

  /** Whether two snapshots hold the same values. */
  public static native boolean same(int a, int b);

  /** A snapshot as text. */
  public static native String describe(int id);

  /** Puts the process back to a snapshot (custom levels back to never set). */
  public static native void restore(int id);

  /**
   * The kernel's setter {@code which} (SettingsTests.Setter numbers) with the arguments; the
   * kernel's answer.
   */
  public static native int direct(int which, int a, int b, int c, String s);

  /** Whether the custom level holds the options of the text applied to the defaults. */
  public static native boolean customIs(int type, int level, String text);

  /** The kernel's steps of setEditDetect (enums by name, null for none); the row after them. */
  public static native String[] editDetect(int n, String algorithm, String model, int min,
      int dist, int cands, int phonetics, int transpose);

  /** The kernel's steps of setGeoDetect; the level's values after them. */
  public static native int[] geoDetect(int n, int halfDist, int hitCircle);

  /** What the face's getters read, from the kernel, in the form SettingsTests.javaView has. */
  public static native String kernelView();

  /** Registered threads that are running. */
  public static native int threads();

  /** A teaser made directly with the words as matches of the query; the teaser of the text. */
  public static native String teaser(TeraMap map, String pre, String post, int maxLength,
      String[] words, String query, int quality, String text, boolean prefix, boolean suffix);

  /** A teaser filled directly from the session field: {answer, teaser of the text}. */
  public static native String[] fillTeaser(DastSession session, TeraMap map, String field,
      boolean withAlias, int minValue, String text);

  /** The aliases of the named generator for the string, directly; null when none is found. */
  public static native String[] wrapAliases(String name, String string);

  /**
   * Registers (1) or unregisters (0) a scripting factory of the tests that answers the name
   * "builtin:NAME" with a generator handing each string to the built-in generator NAME.
   */
  public static native int builtinFactory(int on);
}
