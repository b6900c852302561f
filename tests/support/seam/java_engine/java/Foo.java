import com.quorvent.jie.DastResult;
import com.quorvent.jie.DastSession;

/** A script class: counts its instances, takes sessions and answers hooks. */
public class Foo {
  static int made;
  static DastSession held;

  public Foo() {
    made++;
  }

  public static int sessionInit(DastSession session) {
    held = session;
    return EngineNatives.sessionMatches(session) == 1 ? 42 : -7;
  }

  /** 1 when the session kept by sessionInit holds no kernel object any more. */
  public static int heldUnbound() {
    return held != null && !held.isBound() ? 1 : 0;
  }

  public static int fooOnly() {
    return 11;
  }

  /** Describes its arguments to the test, then answers with the prepared result. */
  public DastResult search(DastSession session, String[] texts, DastSession.Mode[] modes) {
    StringBuilder text = new StringBuilder();
    for (int i = 0; i < texts.length; i++) {
      text.append(texts[i]).append('|').append(modes[i] == null ? "null" : modes[i].name())
          .append(';');
    }
    return EngineNatives.prepared(session, text.toString());
  }

  public DastResult nothing(DastSession session, String[] texts, DastSession.Mode[] modes) {
    return null;
  }

  public DastResult broken(DastSession session, String[] texts, DastSession.Mode[] modes) {
    throw new IllegalArgumentException("hook broke");
  }
}
