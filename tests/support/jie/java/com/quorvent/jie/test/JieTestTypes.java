package com.quorvent.jie.test;

import com.quorvent.jie.JieObject;
import java.util.function.UnaryOperator;

/** Java classes over the test kernel types of the wrapper tests; their natives are registered
 * by the test program. */
public final class JieTestTypes {
  private JieTestTypes() {}

  /** Loads a native library for the classes of the application's loader. */
  public static void load(String path) {
    System.load(path);
  }

  /** Throws, so that the exception carries Java frames. */
  public static void fail(String message) {
    throw new IllegalArgumentException(message);
  }

  /** Throws an exception without a message. */
  public static void failQuietly() {
    throw new IllegalStateException();
  }

  /** A stand-in for a character map. */
  public static class Map extends JieObject {
    public Map(long ref) {
      super(ref);
    }

    public Map(int id) {
      super(0);
      createInstance(id);
    }

    private native void createInstance(int id);

    @Override
    public native void destroy(boolean immediate);

    public native void copyInstance(Map other);

    public native int id();

    /** A word that is a part of this map (not owned by its Java object). */
    public native Word innerWord(int id);

    /** A new map made by native code (owned by its Java object). */
    public native Map cloneMap();

    /** Hands the kernel object over: the wrapper lets go of it. */
    public native void release();
  }

  /** A stand-in for a word built on a map. */
  public static class Word extends JieObject {
    public Word(long ref) {
      super(ref);
    }

    public Word(Map map, int id) {
      super(0);
      createInstance(map, id);
    }

    private native void createInstance(Map map, int id);

    @Override
    public native void destroy(boolean immediate);

    public native int id();
  }

  /** A class without the field {@code ref}. */
  public static class NoRef {
    public NoRef(long ignored) {}
  }

  /** Replaces every logged map by a copy that takes over its kernel object. */
  public static class Replacer implements UnaryOperator<Object> {
    public Object last;

    @Override
    public Object apply(Object object) {
      if (!(object instanceof Map)) return object;
      Map original = (Map) object;
      Map copy = new Map(0L);
      copy.copyInstance(original);
      original.destroy(true);
      last = copy;
      return copy;
    }
  }
}
