import com.quorvent.jie.JieCallLog;
import com.quorvent.jie.JieJavaOptions;
import com.quorvent.jie.JieUtils;
import java.lang.management.ManagementFactory;
import java.util.List;

/** Static methods the engine tests run and read back through exec. */
public final class EngineProbe {
  private EngineProbe() {}

  static com.quorvent.jie.TeraMap kept;

  /** Makes a character map from Java and keeps it. */
  public static int keepMap() {
    kept = new com.quorvent.jie.TeraMap();
    return 0;
  }

  /** Releases the kept map to the deferred list; how many deletions then wait. */
  public static int dropMap() {
    kept.destroy(false);
    kept = null;
    return 0;
  }

  public static int zero() {
    return 7;
  }

  public static int one(String a) {
    return Integer.parseInt(a) * 2;
  }

  public static int three(String a, String b, String c) {
    return (a + b + c).length();
  }

  public static boolean yes() {
    return true;
  }

  public static boolean same(String a) {
    return "same".equals(a);
  }

  public static boolean all(String a, String b, String c) {
    return a.equals(b) && b.equals(c);
  }

  static int voids;

  public static void touch() {
    voids++;
  }

  public static void touchWith(String a) {
    voids += Integer.parseInt(a);
  }

  public static void touchAll(String a, String b, String c) {
    voids += a.length() + b.length() + c.length();
  }

  public static int touched() {
    return voids;
  }

  public static int fail() {
    throw new IllegalStateException("probe failed");
  }

  /** 1 when the VM's input arguments hold the option exactly. */
  public static int hasArgument(String option) {
    return ManagementFactory.getRuntimeMXBean().getInputArguments().contains(option) ? 1 : 0;
  }

  /** 1 when some VM input argument starts with the text. */
  public static int hasArgumentStarting(String prefix) {
    List<String> args = ManagementFactory.getRuntimeMXBean().getInputArguments();
    for (String arg : args) if (arg.startsWith(prefix)) return 1;
    return 0;
  }

  public static int emptyArguments() {
    int n = 0;
    for (String arg : ManagementFactory.getRuntimeMXBean().getInputArguments()) {
      if (arg.isEmpty()) n++;
    }
    return n;
  }

  public static int classPathIs(String value) {
    return value.equals(System.getProperty("java.class.path")) ? 1 : 0;
  }

  public static int standalone() {
    return JieJavaOptions.isStandalone ? 1 : 0;
  }

  public static int loadable(String name) {
    try {
      Class.forName(name);
      return 1;
    } catch (ClassNotFoundException e) {
      return 0;
    }
  }

  public static int precisionIs(String value) {
    return JieUtils.getPrecision() == Integer.parseInt(value) ? 1 : 0;
  }

  public static int dataDirIs(String value) {
    return value.equals(JieUtils.getDataDir()) ? 1 : 0;
  }

  public static int resourcesDirIs(String value) {
    return value.equals(JieUtils.getResourcesDir()) ? 1 : 0;
  }

  public static int logged(String name, String include, String exclude) {
    String[] patterns = JieCallLog.getPatterns(name);
    return JieCallLog.isLogged(name) && patterns != null && include.equals(patterns[0])
            && exclude.equals(patterns[1]) ? 1 : 0;
  }

  public static int isLogged(String name) {
    return JieCallLog.isLogged(name) ? 1 : 0;
  }

  /** 1 while a map is kept under the name and still holds its kernel object. */
  public static int mappingHeld(String name) {
    return JieUtils.getExtractMapping(name) != null && JieUtils.getExtractMapping(name).isBound()
        ? 1 : 0;
  }

  public static int threadCount() {
    return Thread.getAllStackTraces().size();
  }

  public static int instances() {
    return Foo.made;
  }
}
