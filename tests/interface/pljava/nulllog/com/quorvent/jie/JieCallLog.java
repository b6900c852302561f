package com.quorvent.jie;

/** A stand-in put before jie.jar on the class path: hands native code no object. */
public final class JieCallLog {
  private JieCallLog() {}

  /**
   * Refuses every object.
   *
   * @param object the object native code made
   * @return null
   */
  public static Object logObject(Object object) {
    return null;
  }
}
