import com.quorvent.jie.DastResult;
import com.quorvent.jie.DastSession;

/** Natives that the test program registers itself. */
public final class EngineNatives {
  private EngineNatives() {}

  /** 1 when the session wraps the kernel object the test handed the engine. */
  public static native int sessionMatches(DastSession session);

  /** The result the test prepared, owned by the Java object; the text is kept for the test. */
  public static native DastResult prepared(DastSession session, String text);

  public static void load(String path) {
    System.load(path);
  }
}
