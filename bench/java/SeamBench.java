import com.quorvent.jie.DastResult;
import com.quorvent.jie.DastSession;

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
}
