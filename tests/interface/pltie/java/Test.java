import com.quorvent.jie.DastResult;
import com.quorvent.jie.DastSession;
import com.quorvent.jie.JieCallLog;
import com.quorvent.jie.JieUtils;

/** The script class of the Tcl face's Java engine tests: what they call and read back. */
public class Test {
  static int instances;
  static int hookCalls;
  static String[] lastQueries = new String[0];
  static DastSession.Mode[] lastModes = new DastSession.Mode[0];
  static int opened;
  static int closed;

  public Test() {
    instances++;
  }

  public static boolean ok() {
    return true;
  }

  public static boolean no() {
    return false;
  }

  public static void none() {}

  public static int minus3() {
    return -3;
  }

  public static int two(String a, String b) {
    return a.length() * 10 + b.length();
  }

  public static int instances() {
    return instances;
  }

  /** The session's own search of the query, as a hook; keeps what it was given. */
  public DastResult search(DastSession session, String[] texts, DastSession.Mode[] modes) {
    hookCalls++;
    lastQueries = texts.clone();
    lastModes = modes.clone();
    return session.search(texts, modes, false);
  }

  public static int hookCalls() {
    return hookCalls;
  }

  public static int queryCount() {
    return lastQueries.length;
  }

  /** 1 when the hook's query of field {@code index} was exactly {@code text}. */
  public static int queryIs(String index, String text) {
    return lastQueries[Integer.parseInt(index)].equals(text) ? 1 : 0;
  }

  /** 1 when the hook's mode of field {@code index} has the name {@code name}. */
  public static int modeIs(String index, String name) {
    DastSession.Mode mode = lastModes[Integer.parseInt(index)];
    return mode != null && mode.name().equals(name) ? 1 : 0;
  }

  public static int sessionInit(DastSession session) {
    return 40 + session.getNumFields();
  }

  public static int hasMapping(String name) {
    return JieUtils.getExtractMapping(name) != null ? 1 : 0;
  }

  public static int logged(String className) {
    return JieCallLog.isLogged(className) ? 1 : 0;
  }

  /** 1 when the class is logged with exactly these include and exclude patterns. */
  public static int patternsAre(String className, String include, String exclude) {
    String[] patterns = JieCallLog.getPatterns(className);
    return patterns != null && patterns.length == 2 && include.equals(patterns[0])
            && exclude.equals(patterns[1])
        ? 1
        : 0;
  }

  public static int precision() {
    return JieUtils.getPrecision();
  }

  public static int dataDirIs(String dir) {
    return dir.equals(JieUtils.getDataDir()) ? 1 : 0;
  }

  public static void opened() {
    opened++;
  }

  public static void closed() {
    closed++;
  }

  public static int openedCount() {
    return opened;
  }

  public static int closedCount() {
    return closed;
  }
}
