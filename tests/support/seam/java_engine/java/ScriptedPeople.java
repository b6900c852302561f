import com.quorvent.jie.DastAliasGenResult;
import com.quorvent.jie.DastSession;
import com.quorvent.jie.TeraMap;

/** Nicknames and last-name scores of the scripted-field base, as its Tcl procedures give them. */
public class ScriptedPeople {
  static int scored;

  public ScriptedPeople() {}

  public static int nick(DastAliasGenResult result, String name) {
    String[] pairs = {"Robert", "Bob", "William", "Bill", "Roberta", "Bobbie"};
    for (int i = 0; i < pairs.length; i += 2) {
      if (name.equals(pairs[i])) {
        JieNatives.addAlias(result, pairs[i + 1], 10);
      }
    }
    return 0;
  }

  /** A caseless comparison of the first three letters, as Tcl's "string equal -length 3". */
  public static int score(DastSession.Mode mode, TeraMap map, String query, String cand) {
    scored++;
    String a = query.length() > 3 ? query.substring(0, 3) : query;
    String b = cand.length() > 3 ? cand.substring(0, 3) : cand;
    return a.equalsIgnoreCase(b) ? 200 + cand.length() : 0;
  }

  public static int scoredCount() {
    return scored;
  }
}
