import com.quorvent.jie.AceReporter;
import com.quorvent.jie.DastBase;
import com.quorvent.jie.DastCandidate;
import com.quorvent.jie.DastResult;
import com.quorvent.jie.DastSession;
import com.quorvent.jie.DastSession.Mode;
import com.quorvent.jie.DastStatus;
import com.quorvent.jie.DastSuggestion;
import com.quorvent.jie.TeraMap;
import com.quorvent.jie.TeraMapConfig;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.Random;

/**
 * A record search session from Java: writes a seeded file of persons (last name, first name,
 * city), builds a record base over it, saves it and maps it back, configures a session from a
 * template, and searches misspelt persons: the status of each field, the suggestions with
 * their qualities and fields, and the alternatives of the focus field. Then it updates one
 * field, selects it, searches within the new context and undoes. Every object is released by
 * try-with-resources.
 *
 * <p>Run: {@code java -Djava.library.path=<lib> -cp jie.jar:session_search.jar SessionSearch
 * [records]}
 */
public final class SessionSearch {
  private SessionSearch() {}

  private static final String[] FIELDS = {"name", "firstname", "city"};
  private static final String TYPE = "ADVANCED|OPTIMIZED|FULL|INDEXED";
  private static final String TEMPLATE = "FIELDS\t{\n"
      + "\tNAME\t{\n\t\tBUILD_FIELD\tname\n\t}\n"
      + "\tFIRSTNAME\t{\n\t\tBUILD_FIELD\tfirstname\n\t}\n"
      + "\tCITY\t{\n\t\tBUILD_FIELD\tcity\n\t}\n}\n"
      + "COMBINATIONS\t{\n\tdefault\t{\n\t\tFIXED_CONFIG\t{\n"
      + "\t\t\tLOGIC\t(NAME&FIRSTNAME&CITY)\n\t\t}\n\t}\n}\n";

  /** The plain lower-case words of a word list. */
  static List<String> words(String file) throws IOException {
    List<String> out = new ArrayList<>();
    for (String w : Files.readAllLines(Path.of(file), StandardCharsets.UTF_8)) {
      if (w.length() >= 4 && w.chars().allMatch(c -> c >= 'a' && c <= 'z')) {
        out.add(w);
      }
    }
    return out;
  }

  static String misspell(String word, Random rng) {
    int at = 1 + rng.nextInt(word.length() - 2);
    return word.substring(0, at) + word.substring(at + 1);
  }

  static void show(String what, DastResult r) {
    System.out.println(what + ": " + r.getNumSuggs() + " suggestions");
    for (int f = 0; f < r.getNumFields(); f++) {
      try (DastStatus st = r.getFieldStatus(f)) {
        System.out.println("  field " + f + " status " + st.getStatus() + " records "
            + st.numRecords());
      }
    }
    for (int i = 0; i < Math.min(3, r.getNumSuggs()); i++) {
      try (DastSuggestion s = r.getSugg(i)) {
        System.out.println("  " + s.getQuality() + " " + String.join(" | ", s.getRep()));
      }
    }
    for (int k = 0; k < Math.min(3, r.getNumAlts()); k++) {
      try (DastCandidate c = r.getAlt(k)) {
        System.out.println("  alternative " + c.getRep() + " " + c.getQuality());
      }
    }
  }

  /**
   * Runs the example.
   *
   * @param args the number of records (default 100000)
   * @throws IOException when the word lists cannot be read or the files written
   */
  public static void main(String[] args) throws IOException {
    int n = args.length > 0 ? Integer.parseInt(args[0]) : 100000;
    List<String> english = words("/usr/share/dict/american-english-huge");
    List<String> german = words("/usr/share/dict/ngerman");
    Random rng = new Random(2026);
    Path dir = Files.createTempDirectory("session_search");
    Path data = dir.resolve("persons.tsv");
    Path saved = dir.resolve("persons.base");
    List<String[]> persons = new ArrayList<>();
    StringBuilder text = new StringBuilder("name\tfirstname\tcity\n");
    for (int i = 0; i < n; i++) {
      String[] p = {english.get(rng.nextInt(english.size())),
          german.get(rng.nextInt(german.size())), german.get(rng.nextInt(500))};
      persons.add(p);
      text.append(p[0]).append('\t').append(p[1]).append('\t').append(p[2]).append('\n');
    }
    Files.writeString(data, text, StandardCharsets.UTF_8);

    try (TeraMapConfig config = new TeraMapConfig("utf-8")) {
      config.setTokens("a-z0-9");
      config.mapLower();
      // The build's progress lines are not shown.
      try (TeraMap map = config.compile();
          AceReporter quiet = AceReporter.factory(null, false);
          DastBase built = new DastBase("v1", FIELDS, dir.toString())) {
        for (String field : FIELDS) {
          built.assignInternal(field, TYPE, null, null, quiet);
          built.configureTerm(field, map);
        }
        built.make(data.toString(), "NONE", quiet);
        built.makeAllAccess(quiet);
        built.dump(saved.toString(), quiet);
      }
    }
    try (DastBase base = new DastBase("v1", FIELDS, dir.toString())) {
      base.load(saved.toString(), DastBase.Memory.MAPPED);
      System.out.println(base.numRecords() + " records mapped from " + saved.getFileName());
      System.out.print("session template:\n" + TEMPLATE);
      try (DastSession session = new DastSession(base)) {
        session.configSession(TEMPLATE, null);
        Mode[] approx = {Mode.APPROX, Mode.APPROX, Mode.APPROX};
        for (int q = 0; q < 3; q++) {
          String[] p = persons.get(rng.nextInt(n));
          String[] query = {misspell(p[0], rng), p[1], p[2]};
          try (DastResult r = session.search(query, approx, false)) {
            show("search " + String.join(" ", query), r);
            if (r.getNumSuggs() > 0) {
              try (DastSuggestion best = r.getSugg(0)) {
                System.out.println(query[0] + " -> " + best.getRep()[0]);
              }
            }
          }
        }
        String[] p = persons.get(0);
        session.update("CITY", p[2], Mode.EXACT, true);
        session.select("CITY");
        try (DastResult r = session.search(new String[] {misspell(p[0], rng), "", p[2]},
            new Mode[] {Mode.APPROX, Mode.EMPTY, Mode.EXACT}, false)) {
          show("within " + p[2], r);
        }
        try (DastResult r = session.undo(true)) {
          show("undone", r);
        }
      }
    }
    try (java.util.stream.Stream<Path> files = Files.walk(dir)) {
      for (Path file : files.sorted(java.util.Comparator.reverseOrder()).toList()) {
        Files.delete(file);
      }
    }
  }
}
