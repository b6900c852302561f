import com.quorvent.jie.DastResult;
import com.quorvent.jie.DastSession;

/** Natives that the test program registers itself. */
public final class EngineNatives {
  private EngineNatives() {}

  /** 1 when the session wraps the kernel object the test handed the engine. */
  public static native int sessionMatches(DastSession session);

  /** The result the test prepared, owned by the Java object; the text is kept for the test. */
  public static native DastResult prepared(DastSession session, String text);

  /** The record count of the kernel session behind the test's session, -1 for another one. */
  public static native int sessionRecords(DastSession session);

  /** The kernel session's own search of the query; the result is the Java object's. */
  public static native DastResult search(DastSession session, String[] texts,
      DastSession.Mode[] modes);

  /** The test's own result, wrapped without ownership. */
  public static native DastResult borrowed();

  public static void load(String path) {
    System.load(path);
  }
}
