import com.quorvent.jie.DastBase;
import com.quorvent.jie.DastCandidate;
import com.quorvent.jie.DastResult;
import com.quorvent.jie.DastSession;
import com.quorvent.jie.DastSession.Mode;
import com.quorvent.jie.DastStatus;
import com.quorvent.jie.DastSuggestion;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;

/**
 * The session dialogue through the Java face: one line a step, as the kernel's driver prints it
 * (conformance_data.h holds the form). The base, its access files and the template are the ones
 * the kernel's driver wrote into $CONFORMANCE_DATA; Java has no data manager, so it loads them
 * itself.
 */
public final class ConformanceSessions {
  private static final String[] NAMES = {"NAME", "CITY", "BIRTH", "POSTCODE", "STATUS"};
  private static final int FIELDS = NAMES.length;

  private ConformanceSessions() {}

  /** A command's result; null when it gives none. */
  interface Call {
    DastResult run();
  }

  private static DastResult resultOf(Call call) {
    try {
      return call.run();
    } catch (RuntimeException e) {
      if (!e.getMessage().endsWith("No object returned")) throw e;
      return null;
    }
  }

  /** A text the face refuses to hand out when the kernel has none: "<thrown>" then. */
  interface Text {
    String get();
  }

  private static String text(Text call) {
    try {
      String t = call.get();
      return t == null ? "<null>" : t;
    } catch (RuntimeException e) {
      if (!e.getMessage().endsWith("No string returned")) throw e;
      return "<thrown>";
    }
  }

  interface Number {
    int get();
  }

  /** A number as answered; "<thrown>" where the face refuses to hand it out. */
  private static String num(Number call) {
    try {
      return Integer.toString(call.get());
    } catch (RuntimeException e) {
      if (!e.getMessage().endsWith("Negative value returned")) throw e;
      return "<thrown>";
    }
  }

  /** A record's field qualities; null where the face throws for a record without them. */
  private static int[] qualitiesOf(DastSuggestion sg) {
    try {
      return sg.getQualities();
    } catch (RuntimeException e) {
      if (!e.getMessage().endsWith("No array returned")) throw e;
      return null;
    }
  }

  /** Element `i` of an array of qualities as num() shows it; "<thrown>" for none. */
  private static String element(int[] qualities, int i) {
    if (qualities == null) return "<thrown>";
    return i < qualities.length ? Integer.toString(qualities[i]) : "<missing>";
  }

  /** An alternative's context status as the list forms give it, and its status as answered. */
  private static String contextStatus(int status) {
    return (status == 4 ? 3 : status == 2 ? 2 : 1) + " st=" + status;
  }

  /** The answer, or the exception a getter threw where the kernel answers, as an answer. */
  interface Answer {
    String get();
  }

  private static String answered(Answer call) {
    try {
      return call.get();
    } catch (RuntimeException e) {
      return "<error " + e.getClass().getSimpleName() + ": " + e.getMessage() + ">";
    }
  }

  /**
   * The paths the face reads a result by: the getters by field and rank ("get"), or the focus
   * field's getters and the suggestions' array getters ("forms").
   */
  private static final String[] PATHS = {"get", "forms"};

  private static String shown(DastSession s, DastResult r, String path) {
    if (r == null) return "none";
    boolean forms = path.equals("forms");
    StringBuilder out = new StringBuilder();
    int focus = r.getCurrField();
    int n = r.getNumFields();
    out.append("ctx=").append(r.getSizeContext()).append(" alt=").append(focus)
        .append(" undo=").append(r.canUndo() ? 1 : 0).append(" redo=")
        .append(r.canRedo() ? 1 : 0).append(" cat=").append(r.getCategory())
        .append(" nf=").append(n).append(" ns=").append(r.getNumSuggs())
        .append(" max=? na=").append(forms ? r.getNumAlts() : r.getNumAltsField(focus))
        .append(" rule='").append(text(r::getRule)).append("' reason='")
        .append(text(r::getReason)).append('\'');
    for (int f = 0; f < n; f++) {
      try (DastStatus st = r.getFieldStatus(f)) {
        if (st == null) {
          out.append(" | st <missing>");
          continue;
        }
        Mode mode = st.getMode();
        // The status carries no name in Java: the session's field of that position.
        out.append(" | st ").append(s.getFieldName(f)).append(" q='")
            .append(text(st::getString)).append("' s=").append(st.getStatus())
            .append(" rec=").append(st.numRecords()).append(" mode=")
            .append(mode == null ? "<null>" : mode.cEnum).append(" best=")
            .append(st.bestCandidate())
            .append(" w=? sum=").append(r.sumAltHits(f));
      }
    }
    for (int f = 0; f < n; f++) {
      boolean byFocus = forms && f == focus;
      int count = byFocus ? r.getNumAlts() : r.getNumAltsField(f);
      for (int k = 0; k < count; k++) {
        try (DastCandidate c = byFocus ? r.getAlt(k) : r.getAltField(f, k)) {
          if (c == null) {
            out.append(" | a ").append(f).append(" <missing>");
            continue;
          }
          out.append(" | a ").append(f).append(" '").append(text(c::getRep))
              .append("' q=").append(num(c::getQuality)).append(" hits=")
              .append(num(c::getNumHits)).append(" cs=").append(contextStatus(c.getStatus()));
        }
      }
    }
    for (int k = 0; k < r.getNumSuggs(); k++) {
      try (DastSuggestion sg = r.getSugg(k)) {
        if (sg == null) {
          out.append(" | s <missing>");
          continue;
        }
        String[] rep = forms ? sg.getRep() : null;
        int fields = forms ? rep.length : FIELDS;
        int[] qualities = forms ? qualitiesOf(sg) : null;
        StringBuilder strings = new StringBuilder();
        StringBuilder qs = new StringBuilder();
        StringBuilder infos = new StringBuilder();
        for (int i = 0; i < fields; i++) {
          final int field = i;
          String sep = i > 0 ? ";" : "";
          strings.append(sep).append(forms ? (rep[i] == null ? "<null>" : rep[i])
                                           : text(() -> sg.getFieldRep(field)));
          qs.append(i > 0 ? "," : "").append(forms ? element(qualities, i)
                                                   : num(() -> sg.getFieldQuality(field)));
          infos.append(sep).append(text(() -> sg.getFieldInfo(field)));
        }
        out.append(" | s ").append(Integer.toUnsignedString(sg.getRecordId())).append(" q=")
            .append(sg.getQuality()).append(" '").append(strings).append("' fq=").append(qs)
            .append(" info='").append(text(sg::getRecordInfo)).append("' fi='").append(infos)
            .append('\'');
      }
    }
    return out.toString();
  }

  /** One call of bad_calls.steps. */
  interface BadCall {
    Object run();
  }

  /**
   * One call of bad_calls.steps, made as a Java program could make it: "refused <exception
   * class>", "refused static" for a call the compiler refuses, or "answered <value>".
   */
  private static String badCall(DastSession s, String name) {
    String[] q = new String[FIELDS];
    Mode[] m = new Mode[FIELDS];
    Arrays.fill(q, "x");
    Arrays.fill(m, Mode.APPROX);
    BadCall call = switch (name) {
      case "search_null_queries" -> () -> s.search(null, m, false);
      case "select_null_field" -> () -> s.select(null);
      case "update_null_query" -> () -> s.update("NAME", null, Mode.APPROX, true);
      case "view_text_for_number", "select_number_for_field", "view_beyond_int",
          "update_unknown_mode", "search_unknown_mode" -> null;
      case "field_status_beyond_fields" -> () -> suggested(s).getFieldStatus(Integer.MAX_VALUE);
      case "alt_field_negative_field" -> () -> suggested(s).getAltField(-1, 0);
      case "sugg_beyond_suggestions" -> () -> suggested(s).getSugg(Integer.MAX_VALUE);
      case "search_too_few_queries" -> () -> s.search(new String[] {"x"},
          new Mode[] {Mode.APPROX}, false);
      case "result_after_delete" -> () -> {
        DastResult r = suggested(s);
        r.destroy(true);
        return r.getNumFields();
      };
      // A status keeps its result alive: it must read as before the destroy.
      case "status_after_result_delete" -> () -> {
        DastResult r = suggested(s);
        DastStatus st = r.getFieldStatus(0);
        int before = st.getStatus();
        r.destroy(true);
        int after = st.getStatus();
        st.destroy(true);
        return after == before ? "as before" : "changed from " + before + " to " + after;
      };
      case "select_unknown_field" -> () -> s.select("NOSUCH");
      case "count_unknown_field" -> () -> s.count("NOSUCH", "", Mode.EMPTY, false, false, false,
          null, null, false, false, false, false, -1, true, -1, -1, -1);
      case "query_transform_unknown_name" -> () -> s.setQueryTransform("NAME", "no_such_trafo");
      case "logic_empty" -> () -> s.setLogic("");
      case "logic_unbalanced" -> () -> s.setLogic(")");
      case "base_load_missing_file" -> () -> loadFresh("/nonexistent/x.pld");
      case "base_load_folder" -> () -> loadFresh(System.getenv("CONFORMANCE_DATA"));
      default -> throw new IllegalArgumentException("unknown bad call '" + name + "'");
    };
    // A string for a number, a number past the int range and a mode outside the enum are
    // refused by the compiler.
    if (call == null) return "refused static";
    try {
      return "answered " + call.run();
    } catch (java.lang.RuntimeException e) {
      return "refused " + e.getClass().getSimpleName();
    }
  }

  /** A load of `file` into a base of its own, closed afterwards. */
  private static int loadFresh(String file) {
    DastBase b = new DastBase("v1", NAMES, System.getenv("CONFORMANCE_DATA"));
    try {
      return b.load(file, DastBase.Memory.LOADED);
    } finally {
      b.destroy(true);
    }
  }

  private static DastResult suggested(DastSession s) {
    return s.suggest(false, null, 0, -1);
  }

  public static void main(String[] args) throws IOException {
    // The answers carry the data's letters as they are, whatever the locale.
    System.setOut(new java.io.PrintStream(new java.io.FileOutputStream(java.io.FileDescriptor.out),
        true, java.nio.charset.StandardCharsets.UTF_8));
    Path data = Path.of(System.getenv("CONFORMANCE_DATA"));
    DastBase base = null;
    DastSession s = null;
    boolean timed = System.getenv("CONFORMANCE_TIMES") != null;
    int n = 0;
    // The benchmark runs the dialogue again on the same session (the data step once) and times
    // the last round, when every path has run before.
    String roundsText = System.getenv("CONFORMANCE_ROUNDS");
    int rounds = Math.max(1, roundsText == null ? 1 : Integer.parseInt(roundsText));
    java.util.List<String> lines = Files.readAllLines(Path.of(args[0]));
    for (int round = 0; round < rounds; round++) {
      for (String line : lines) {
        if (line.isEmpty() || line.startsWith("#")) continue;
        if (round > 0 && line.startsWith("data\t")) continue;
        String[] f = line.split("\t", -1);
        String[] queries = null;
        Mode[] modes = null;
        if (f.length == 1 + 2 * FIELDS) {
          queries = Arrays.copyOfRange(f, 1, 1 + FIELDS);
          modes = new Mode[FIELDS];
          for (int i = 0; i < FIELDS; i++) modes[i] = Mode.valueOf(f[1 + FIELDS + i]);
        }
        final String[] qs = queries;
        final Mode[] ms = modes;
        final DastSession session = s;
        String answer = null;
        DastResult r = null;
        long start = System.nanoTime();
        switch (f[0]) {
          case "data" -> {
            base = new DastBase("v1", NAMES, data.toString());
            int rc = base.load(data.resolve("people.pld").toString(), DastBase.Memory.LOADED);
            for (String name : NAMES) {
              String access = data.resolve("people." + name + ".tera.bin").toString();
              if (base.loadAccess(name, access, DastBase.Memory.LOADED) < 0) rc = -1;
            }
            s = new DastSession(base);
            if (s.configure(data.resolve("default.ses").toString()) < 0) rc = -1;
            answer = "rc=" + rc;
          }
          case "search" -> r = resultOf(() -> session.search(qs, ms, false));
          case "multi_select" -> answer = "rc=" + s.multiSelect(qs, ms);
          case "cache" -> {
            // The search's result goes to the session unseen; `view` shows it.
            answer = "rc=" + s.cache(resultOf(() -> session.search(qs, ms, false)));
          }
          case "update" -> answer = "rc=" + s.update(f[1], f[2], Mode.valueOf(f[3]), true);
          case "update_result" -> r = resultOf(() -> session.updateResult(f[1], f[2],
              Mode.valueOf(f[3])));
          case "result_type" -> answer = "rc=" + s.setResultType(Integer.parseInt(f[1]));
          case "select" -> answer = "rc=" + s.select(f[1]);
          case "clear" -> answer = "rc=" + s.clear(f[1], false);
          case "count" -> r = resultOf(() -> session.count(f[1], "", Mode.EMPTY, f[2].equals("1"),
              false, false, null, null, false, false, false, false, -1, true, -1, -1, -1));
          case "suggest" -> r = resultOf(() -> session.suggest(false, null, 0, -1));
          case "undo" -> r = resultOf(() -> session.undo(true));
          case "redo" -> r = resultOf(() -> session.redo(true));
          case "view" -> r = resultOf(() -> session.view(Integer.parseInt(f[1]),
              Integer.parseInt(f[2])));
          case "get_row" -> r = resultOf(() -> session.getRow(f[1], false, null, 0, -1, null));
          case "bad" -> {
            String got = badCall(s, f[2]);
            answer = f[2] + (got.startsWith("refused ")
                ? " refused " + f[1] + got.substring("refused".length()) : " " + got);
          }
          default -> throw new IllegalArgumentException("unknown step '" + f[0] + "'");
        }
        long nanos = System.nanoTime() - start;
        n++;
        if (answer != null) {
          System.out.println("@@" + n + "\t" + f[0] + "\t" + answer);
        } else {
          final DastSession at = s;
          final DastResult result = r;
          for (String path : PATHS) {
            System.out.println("@@" + n + (path.equals("get") ? "" : "~" + path) + "\t" + f[0]
                + "\t" + answered(() -> shown(at, result, path)));
          }
        }
        // Done with it, as a host is: left to the collector, it would be freed inside a later
        // timed native.
        if (r != null) r.destroy(true);
        // The benchmark reads each command's time (the reading of its result left out).
        if (timed && round + 1 == rounds) {
          System.err.println("T\t" + n + "\t" + f[0] + "\t" + nanos);
        }
      }
    }
    if (s != null) s.destroy(true);
    if (base != null) base.destroy(true);
  }
}
