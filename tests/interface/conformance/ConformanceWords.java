import com.quorvent.jie.AceReporter;
import com.quorvent.jie.TeraAuto;
import com.quorvent.jie.TeraCand;
import com.quorvent.jie.TeraCandGroup;
import com.quorvent.jie.TeraEdit;
import com.quorvent.jie.TeraEval;
import com.quorvent.jie.TeraMap;
import com.quorvent.jie.TeraMapConfig;
import com.quorvent.jie.TeraResult;
import com.quorvent.jie.TeraScanEdge;
import com.quorvent.jie.TeraScanGraph;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Comparator;
import java.util.List;

/** The word layer's dialogue through the Java face: one line a step, as the kernel's driver. */
public final class ConformanceWords {
  private static final int TRANSPOSE = 2;

  private ConformanceWords() {}

  /** One candidate: its quality and "string ids". */
  private record Shown(int quality, String text) {}

  private static String joined(List<Shown> all) {
    all.sort(Comparator.comparingInt((Shown s) -> -s.quality()).thenComparing(Shown::text));
    StringBuilder out = new StringBuilder(Integer.toString(all.size()));
    for (Shown s : all) out.append(" | ").append(s.quality()).append(' ').append(s.text());
    return out.toString();
  }

  /** A number as answered; "<thrown>" where the face refuses to hand it out. */
  private static String num(java.util.function.IntSupplier call) {
    try {
      return Integer.toString(call.getAsInt());
    } catch (RuntimeException e) {
      if (e.getMessage() == null || !e.getMessage().endsWith("Negative value returned")) throw e;
      return "<thrown>";
    }
  }

  /** Candidates as "<text> <ids> e=<entry>" by the walk of groups and candidates. */
  private static void candsOf(TeraResult result, String prefix, List<Shown> into) {
    for (TeraCandGroup g = result.getFirstGroup(); g != null; g = g.getNext()) {
      for (TeraCand c = g.getFirstCand(); c != null; c = c.getNext()) {
        StringBuilder ids = new StringBuilder();
        int[] infos = c.getInfos();
        if (infos != null) {
          for (int id : infos) ids.append(ids.length() > 0 ? "," : "").append(id);
        }
        into.add(new Shown(g.getValue(),
            prefix + c.represent() + " " + ids + " e=" + num(c::getEntry)));
      }
    }
  }

  /**
   * A result's candidates, then its total, query string, limits and groups
   * (quality:count:better, best first).
   */
  private static String shown(TeraResult result) {
    if (result == null) return "none";
    List<Shown> all = new ArrayList<>();
    candsOf(result, "", all);
    List<int[]> groups = new ArrayList<>();
    for (TeraCandGroup g = result.getFirstGroup(); g != null; g = g.getNext()) {
      groups.add(new int[] {g.getValue(), g.getNumCands(), g.getNumBetter()});
    }
    groups.sort((a, b) -> b[0] != a[0] ? Integer.compare(b[0], a[0]) : Integer.compare(b[1], a[1]));
    StringBuilder out = new StringBuilder(joined(all)).append(" || total=")
        .append(result.numCands()).append(" q='").append(queryOf(result)).append("' lim=")
        .append(result.getMinValue()).append(',').append(result.getMaxCands()).append(',')
        .append(result.getMaxDist()).append(',').append(result.getBiggest());
    for (int[] g : groups) out.append(' ').append(g[0]).append(':').append(g[1]).append(':')
        .append(g[2]);
    return out.toString();
  }

  /** The query string; "" where the face refuses to hand out none. */
  private static String queryOf(TeraResult result) {
    try {
      String q = result.getString();
      return q == null ? "<null>" : q;
    } catch (RuntimeException e) {
      if (e.getMessage() == null || !e.getMessage().endsWith("No string returned")) throw e;
      return "<thrown>";
    }
  }

  /** The lines the process default reporter is handed: a result's print goes there. */
  public static final class Printed {
    final List<String> lines = java.util.Collections.synchronizedList(new ArrayList<>());

    /** @param line one line */
    public void print(String line) {
      lines.add(line);
    }
  }

  private static Printed printed;

  /** The result's text listing (its print) between the markers compare.py reads it by. */
  private static void listing(int n, String kind, TeraResult result) {
    if (printed == null) {
      printed = new Printed();
      // Kept for the program's life: it is the default every later print goes to.
      AceReporter.factory(printed, false).setAsDefault();
    }
    printed.lines.clear();
    int answered = result.print();
    System.out.println("@@" + n + "~print\t" + kind + "\t<listing>");
    for (String line : printed.lines) System.out.print(line);
    System.out.println("@@" + n + "~print\t" + kind + "\t</listing " + answered + ">");
  }

  private static int options(String word) {
    return word.equals("transpose") ? TRANSPOSE : 0;
  }

  public static void main(String[] args) throws IOException {
    // The answers carry the words' letters as they are, whatever the locale.
    System.setOut(new java.io.PrintStream(new java.io.FileOutputStream(java.io.FileDescriptor.out),
        true, java.nio.charset.StandardCharsets.UTF_8));
    Path steps = Path.of(args[0]);
    List<String> lines = Files.readAllLines(steps);
    // The ASCII codes as tokens, and the letters of a "tokens" step.
    String tokens = "";
    for (String line : lines) {
      if (line.startsWith("tokens\t")) tokens = line.substring("tokens\t".length());
    }
    TeraMapConfig config = new TeraMapConfig("utf-8");
    config.setTokens(tokens);
    TeraMap map = config.compile();
    config.destroy(true);
    TeraEdit edit = new TeraEdit(map);
    TeraAuto auto = new TeraAuto(map);
    int n = 0;
    for (String line : lines) {
      if (line.isEmpty() || line.startsWith("#") || line.startsWith("tokens\t")) continue;
      String[] s = line.split("\t", -1);
      String answer;
      TeraResult result = null;
      try {
        switch (s[0]) {
          case "make" -> {
            String path = steps.resolveSibling(s[1]).toString();
            edit.make(path, map, null, 0, 0, 16, 0, 0);
            auto.make(path, null, map, 16, 0);
            answer = edit.getNumEntries() + " " + auto.getNumPaths();
          }
          case "edit" -> {
            result = edit.recall(s[1], options(s[7]), TeraEval.Algo.valueOf(s[2]),
                TeraEval.Model.valueOf(s[3]), Integer.parseInt(s[4]), Integer.parseInt(s[5]), 0, 0,
                Integer.parseInt(s[6]), 50, null, null);
            answer = shown(result);
          }
          case "auto" -> {
            result = auto.recall(s[1], options(s[7]), TeraEval.Algo.LEVENSHTEIN,
                TeraEval.Model.valueOf(s[2]), Integer.parseInt(s[3]), Integer.parseInt(s[4]),
                Integer.parseInt(s[5]), Integer.parseInt(s[6]), 0, null, null);
            answer = shown(result);
          }
          case "complete" -> {
            String[] found = auto.complete(s[1], Integer.parseInt(s[2]));
            answer = found.length + (found.length > 0 ? " " + String.join(" ", found) : "");
          }
          case "scan" -> {
            TeraScanGraph graph = auto.scan(s[1], 0, Integer.parseInt(s[2]), 2500, 255,
                Integer.parseInt(s[3]), TeraEval.Model.UNION);
            List<Shown> all = new ArrayList<>();
            for (int i = 0; i + 1 < graph.getNumNodes(); ++i) {
              for (TeraScanEdge e = graph.getNode(i).getEdgeList(); e != null; e = e.getNext()) {
                TeraResult r = e.getResult();
                if (r != null) candsOf(r, i + "-" + e.getTarget() + " ", all);
              }
            }
            answer = joined(all);
          }
          default -> throw new IllegalArgumentException("unknown step '" + s[0] + "'");
        }
      } catch (RuntimeException e) {
        // A face's error where the kernel answers is an answer of its own.
        answer = "<error " + e.getClass().getSimpleName() + ": " + e.getMessage() + ">";
        result = null;
      }
      System.out.println("@@" + ++n + "\t" + s[0] + "\t" + answer);
      if (result != null) {
        listing(n, s[0], result);
        result.destroy(true);
      }
    }
    edit.destroy(true);
    auto.destroy(true);
    map.destroy(true);
  }
}
