import com.quorvent.jie.DastAliasGenResult;
import com.quorvent.jie.DastSession;
import com.quorvent.jie.TeraMap;

/** The script class of the Java-scripted fields: nicknames for first names, last-name scores. */
public class ScriptedFields {
  public ScriptedFields() {}

  /** Adds an alias to the generator's result; the program gives this native. */
  public static native int addAlias(DastAliasGenResult result, String alias, int penalty);

  public static int nicknames(DastAliasGenResult result, String name) {
    String[] pairs = {"Robert", "Bob", "William", "Bill", "Thomas", "Tom"};
    for (int i = 0; i < pairs.length; i += 2) {
      if (name.equals(pairs[i])) {
        addAlias(result, pairs[i + 1], 10);
      }
    }
    return 0;
  }

  /** A candidate starting with the query (any case) scores 255, less 10 per further letter. */
  public static int score(DastSession.Mode mode, TeraMap map, String query, String candidate) {
    int n = query.length();
    if (!candidate.regionMatches(true, 0, query, 0, n)) {
      return 0;
    }
    return 255 - 10 * (candidate.length() - n);
  }
}
