import com.quorvent.jie.DastResult;
import com.quorvent.jie.DastSession;
import com.quorvent.jie.TeraMap;

/** The script class of the Java engine benchmark. */
public class SeamBench {
  public SeamBench() {}

  /** Makes the prepared result; the natives are the benchmark's own. */
  public static native DastResult prepared();

  public DastResult hook(DastSession session, String[] texts, DastSession.Mode[] modes) {
    return prepared();
  }

  public static int length(String text) {
    return text.length();
  }

  /** The JIE method's prepared mode: the query is the prepared value. */
  public static Object create(DastSession.Mode mode, TeraMap map, String query) {
    return query;
  }

  public static int score(Object prepared, String candidate) {
    return ((String) prepared).length() == candidate.length() ? 255 : 0;
  }

  public static String upper(String text) {
    return text.toUpperCase(java.util.Locale.ROOT);
  }
}
