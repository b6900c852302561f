import com.quorvent.jie.DastResult;
import com.quorvent.jie.DastSession;

/** A script class whose hooks work on live sessions through the test's natives. */
public class SessionHooks {
  static DastSession held;

  public SessionHooks() {}

  /** Keeps the session and answers its record count, read by the kernel. */
  public static int sessionInit(DastSession session) {
    held = session;
    return EngineNatives.sessionRecords(session);
  }

  /** 1 when the session kept by sessionInit holds no kernel object any more. */
  public static int heldUnbound() {
    return held != null && !held.isBound() ? 1 : 0;
  }

  /** The session's own search of the query. */
  public DastResult search(DastSession session, String[] texts, DastSession.Mode[] modes) {
    return EngineNatives.search(session, texts, modes);
  }

  /** Answers with a result that another holder owns. */
  public DastResult borrowed(DastSession session, String[] texts, DastSession.Mode[] modes) {
    return EngineNatives.borrowed();
  }

  /** Describes each field's text, mode constant and kernel mode number to the test. */
  public DastResult modes(DastSession session, String[] texts, DastSession.Mode[] modes) {
    StringBuilder text = new StringBuilder();
    for (int i = 0; i < texts.length; i++) {
      text.append(texts[i]).append('|');
      if (modes[i] == null) {
        text.append("null");
      } else {
        text.append(modes[i].name()).append('=').append(modes[i].cEnum);
      }
      text.append(';');
    }
    return EngineNatives.prepared(session, text.toString());
  }
}
