import com.quorvent.jie.DastAliasGenResult;
import com.quorvent.jie.DastSession;
import com.quorvent.jie.TeraMap;

/** Scoring and alias methods for the Java-scripted extensions, in prepared mode. */
public class JieScore {
  static int calls;
  static String lastMode = "";
  static String destroyed = "";

  public JieScore() {}

  /** What the prepared value is: the query, the mode name and whether a map came along. */
  public static final class Prepared {
    final String query;
    final String mode;

    Prepared(String query, String mode) {
      this.query = query;
      this.mode = mode;
    }
  }

  public static Object create(DastSession.Mode mode, TeraMap map, String query) {
    calls++;
    lastMode = mode == null ? "null" : mode.name();
    if (query.equals("boom")) {
      throw new IllegalStateException("create broke");
    }
    return new Prepared(query, lastMode);
  }

  public static int compare(Object prepared, String candidate) {
    calls++;
    Prepared p = (Prepared) prepared;
    if (candidate.equals("boom")) {
      throw new IllegalArgumentException("compare broke");
    }
    if (candidate.startsWith("#")) {
      return Integer.parseInt(candidate.substring(1));
    }
    return quality(p.query, candidate);
  }

  /** 255 - 32 * distance, at least 0. */
  public static int quality(String a, String b) {
    int[] row = new int[b.length() + 1];
    for (int j = 0; j <= b.length(); j++) {
      row[j] = j;
    }
    for (int i = 1; i <= a.length(); i++) {
      int diagonal = row[0];
      row[0] = i;
      for (int j = 1; j <= b.length(); j++) {
        int above = row[j];
        int cost = a.charAt(i - 1) == b.charAt(j - 1) ? 0 : 1;
        row[j] = Math.min(Math.min(row[j] + 1, row[j - 1] + 1), diagonal + cost);
        diagonal = above;
      }
    }
    return Math.max(0, 255 - 32 * row[b.length()]);
  }

  public static String display(Object prepared, String candidate) {
    if (candidate.equals("boom")) {
      throw new IllegalArgumentException("display broke");
    }
    return "[" + ((Prepared) prepared).mode + ":" + candidate + "]";
  }

  public static void destroy(Object prepared) {
    destroyed = ((Prepared) prepared).query;
    if (destroyed.equals("drop")) {
      throw new IllegalStateException("destroy broke");
    }
  }

  public static int callCount() {
    return calls;
  }

  public static String lastMode() {
    return lastMode;
  }

  public static int destroyedWas(String query) {
    return destroyed.equals(query) ? 1 : 0;
  }

  /** Adds Bob and Rob for Robert; a negative answer for "fail". */
  public static int nicknames(DastAliasGenResult result, String name) {
    if (name.equals("fail")) {
      return -1;
    }
    if (name.equals("Robert")) {
      JieNatives.addAlias(result, "Bob", 10);
      JieNatives.addAlias(result, "Rob", 20);
    }
    return 0;
  }

  // Transforms: a text, a number and a list method, and one with an extra argument.
  public static String upper(String text) {
    return text.toUpperCase(java.util.Locale.ROOT);
  }

  public static int length(String text) {
    return text.length();
  }

  public static String[] chars(String text) {
    String[] out = new String[text.length()];
    for (int i = 0; i < text.length(); i++) {
      out[i] = text.substring(i, i + 1);
    }
    return out;
  }

  public static String tag(String extra, String text) {
    return extra + ":" + text;
  }

  public static String nothing(String text) {
    return null;
  }
}
