import com.quorvent.jie.DastSession;
import com.quorvent.jie.TeraMap;

/** Scoring in plain mode: no create method, the query reaches every compare. */
public class JiePlain {
  public JiePlain() {}

  public static int compare(DastSession.Mode mode, TeraMap map, String query, String cand) {
    return (mode == null ? 0 : mode.cEnum * 10) + (map == null ? 0 : 1) + (query.equals(cand) ? 100 : 0);
  }

  public static String display(String query, String cand) {
    return query + "/" + cand;
  }
}
