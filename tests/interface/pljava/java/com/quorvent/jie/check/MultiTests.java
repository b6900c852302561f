package com.quorvent.jie.check;

import com.quorvent.jie.JieUtils;
import com.quorvent.jie.TeraEval;
import com.quorvent.jie.TeraIndex;
import com.quorvent.jie.TeraMap;
import com.quorvent.jie.TeraMulti;
import com.quorvent.jie.TeraMultiAlias;
import com.quorvent.jie.TeraResult;
import com.quorvent.jie.WriteFileCache;
import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.util.Arrays;
import java.util.List;
import java.util.Random;

/**
 * Multi-word records and the document file cache from Java: the seeded oracle of
 * TeraMulti.recall against the direct kernel recall on the same index, the builds' fixed
 * parameters and their scratch file, the cases of the natives, the alias generator and the
 * WriteFileCache rows.
 */
public final class MultiTests {
  private MultiTests() {}

  private static File dir;

  static String[] records(Random rng, int n) {
    String[] first = {"hans", "anna", "peter", "maria", "karl", "eva", "otto", "lena"};
    String[] last = {"meier", "schmidt", "mueller", "schulz", "becker", "wagner", "koch"};
    String[] town = {"berlin", "bremen", "hamburg", "koeln", "bonn", "essen", "kiel"};
    String[] out = new String[n];
    for (int i = 0; i < n; i++) {
      out[i] = first[rng.nextInt(first.length)] + " " + last[rng.nextInt(last.length)] + " "
          + town[rng.nextInt(town.length)];
    }
    return out;
  }

  static String scratch(String name) {
    return new File(dir, name).getPath();
  }

  static String viaJava(TeraMulti m, TeraEval.Model model, int minValue, int maxCands,
      int maxDist, int options, String q) {
    TeraResult r;
    try {
      r = m.recall(model, minValue, maxCands, maxDist, options, q);
    } catch (com.quorvent.jie.JieException e) {
      return e.getMessage().equals("TeraMulti.recall: No object returned") ? "FAIL"
          : e.getMessage();
    }
    String text = EditTests.walk(r);
    r.destroy(true);
    return text;
  }

  /** The central oracle: random records and queries, Java against the kernel's recall. */
  static void oracle() {
    Random rng = new Random(1790);
    TeraMap map = EditTests.map();
    int answered = 0;
    for (int round = 0; round < 6; round++) {
      String[] list = records(rng, 20 + rng.nextInt(60));
      TeraMulti m = TeraMulti.fromStringArray(list, map, ' ', null, null,
          scratch("oracle" + round), null);
      int[] options = {0, 2, 0x8000, 0x10000, 0x20000, 0x40000};
      for (int k = 0; k < 60; k++) {
        String[] words = list[rng.nextInt(list.length)].split(" ");
        String q = rng.nextBoolean() ? words[1] + " " + words[2]
            : EditTests.misspell(rng, words[0], "abcdefghijklmnopqrstuvwxyz") + " " + words[1];
        TeraEval.Model model = TeraEval.Model.values()[rng.nextInt(TeraEval.Model.values()
            .length)];
        int opt = options[rng.nextInt(options.length)];
        int minValue = rng.nextInt(200);
        int maxCands = 1 + rng.nextInt(30);
        int maxDist = rng.nextInt(3) == 0 ? 255 : rng.nextInt(120);
        String expected = Direct.multiRecall(m, model.cEnum, minValue, maxCands, maxDist, opt, q);
        Check.eq("round " + round + ": recall '" + q + "' " + model + " opt "
            + Integer.toHexString(opt), expected, viaJava(m, model, minValue, maxCands, maxDist,
            opt, q));
        answered += expected.isEmpty() || expected.equals("FAIL") ? 0 : 1;
      }
      m.destroy(true);
    }
    map.destroy(true);
    System.out.println("oracle: " + answered + " recalls answered");
    Check.yes("the oracle met answers", answered > 100);
  }

  /** The Parts' cases of TeraMulti and TeraMultiAlias, as rows. */
  static void cases() throws IOException {
    TeraMap map = EditTests.map();
    String[] two = {"hans meier berlin", "anna schmidt bremen"};
    TeraMulti m = TeraMulti.fromStringArray(two, map, ' ', null, null, scratch("two"), null);
    Check.yes("the scratch file is gone after the build", !new File(scratch("two")).exists());
    String best = EditTests.walk(m.recall(TeraEval.Model.MAXIMUM, 0, 10, 255, 0,
        "meier berlin"));
    Check.yes("record 0 first for 'meier berlin': " + best, best.startsWith("q=")
        && best.substring(0, best.indexOf('\n')).contains("|0|"));
    Check.eq("getSep", ' ', m.getSep());
    Check.eq("words beside an automaton single-word index", 0,
        m.words(scratch("words.txt"), 0));
    // Record 0 is every index's reserved empty record.
    Check.eq("the index's records, words and separator", List.of(3, 7, 32),
        Arrays.stream(Direct.multiFigures(m)).boxed().toList());
    File written = new File(dir, "records.txt");
    m.write(written.getPath(), 0);
    Check.eq("write: one line per record", 2, Files.readAllLines(written.toPath()).size());
    Check.throwsNpe("recall: model before question", "model",
        () -> m.recall(null, 0, 10, 255, 0, null));
    Check.throwsNpe("recall: question", "question",
        () -> m.recall(TeraEval.Model.MAXIMUM, 0, 10, 255, 0, null));
    Check.throwsNpe("write: filename", "filename", () -> m.write(null, 0));
    Check.throwsNpe("words: filename", "filename", () -> m.words(null, 0));
    try (TeraMap own = m.getTeraMap()) {
      Check.eq("the single-word index's map", map.normalize("Meier", false),
          own.normalize("Meier", false));
    }
    // A separator above 127 comes back sign-extended.
    try (TeraMulti high = new TeraMulti(map, (char) 0xE9, 1)) {
      Check.eq("a high separator sign-extended", (char) 0xFFE9, high.getSep());
    }
    Check.throwsNpe("createInstance: map", "map", () -> new TeraMulti(null, ' ', 1));
    Check.throwsNpe("fromStringArray: cfg", "cfg",
        () -> TeraMulti.fromStringArray(two, null, ' ', null, null, null, null));
    Check.throwsNpe("fromStringArray: tmp_file", "tmp_file",
        () -> TeraMulti.fromStringArray(two, map, ' ', null, null, null, null));
    Check.throwsNpe("fromTeraIndex: tindex", "tindex",
        () -> TeraMulti.fromTeraIndex(null, null, null, null));
    // The scratch file is created exclusively: a file at that path refuses the build and stays.
    File existing = new File(dir, "existing");
    Files.write(existing.toPath(), "keep me".getBytes(StandardCharsets.UTF_8));
    Check.throwsRt("a build over an existing file", "TeraMulti.fromStringArray: No object "
        + "returned", () -> TeraMulti.fromStringArray(two, map, ' ', null, null,
        existing.getPath(), null));
    Check.eq("the existing file untouched", "keep me",
        new String(Files.readAllBytes(existing.toPath()), StandardCharsets.UTF_8));
    try (TeraIndex table = new TeraIndex()) {
      Check.throwsNpe("fromTeraIndex: cfg", "cfg",
          () -> TeraMulti.fromTeraIndex(table, null, null, null));
      Check.throwsNpe("fromTeraIndex: tmp_file", "tmp_file",
          () -> TeraMulti.fromTeraIndex(table, map, null, null));
      // The skip-word threshold: 5 % of the records for a string table, 100 % for an array.
      String[] many = new String[40];
      for (int i = 0; i < many.length; i++) many[i] = "common word" + (char) ('a' + i % 26) + i;
      table.listMake(many, false, null);
      try (TeraMulti viaTable = TeraMulti.fromTeraIndex(table, map, scratch("table"), null);
          TeraMulti viaArray = TeraMulti.fromStringArray(many, map, ' ', null, null,
              scratch("array"), null)) {
        String fromTable = viaJava(viaTable, TeraEval.Model.MAXIMUM, 0, 50, 255, 0, "common");
        String fromArray = viaJava(viaArray, TeraEval.Model.MAXIMUM, 0, 50, 255, 0, "common");
        Check.eq("a string table's build answers as the kernel",
            Direct.multiRecall(viaTable, 10, 0, 50, 255, 0, "common"), fromTable);
        Check.yes("the frequent word is a skip word only for the table: " + fromTable.length()
            + " vs " + fromArray.length(), !fromTable.equals(fromArray));
        Check.eq("a string table's build: separator blank", ' ', viaTable.getSep());
      }
    }
    // make from a data file.
    File data = new File(dir, "data.txt");
    Files.write(data.toPath(), "0\thans meier berlin\n1\tanna schmidt bremen\n"
        .getBytes(StandardCharsets.UTF_8));
    try (TeraMulti made = new TeraMulti(map, ' ', 1)) {
      Check.throwsNpe("make: filename", "filename", () -> made.make(null, 2, ' ', null, null,
          null, 3, 400, 4, 60, 100, null, null, null));
      Check.throwsNpe("make: cfg", "cfg", () -> made.make(data.getPath(), 2, ' ', null, null,
          null, 3, 400, 4, 60, 100, null, null, null));
      Check.throwsNpe("make: secondary", "secondary", () -> made.make(data.getPath(), 2, ' ',
          null, null, map, 3, 400, 4, 60, 100, null, null, null));
      Check.throwsNpe("make: singleAliasFile", "singleAliasFile", () -> made.make(
          data.getPath(), 2, ' ', "", null, map, 3, 400, 4, 60, 100, null, null, null));
      Check.noPendingException("make with an empty alias file name", () -> made.make(
          data.getPath(), 2 | 16, ' ', "", "", map, 3, 400, 4, 60, 100, null, null, null));
      Check.eq("make: what fromStringArray answers",
          viaJava(m, TeraEval.Model.MAXIMUM, 0, 10, 255, 0, "schmidt"),
          viaJava(made, TeraEval.Model.MAXIMUM, 0, 10, 255, 0, "schmidt"));
    }
    // Saved and read back.
    File saved = new File(dir, "multi.dump");
    m.dump(saved.getPath(), null);
    try (TeraMulti read = TeraMulti.factory(saved.getPath());
        TeraMulti fromBytes = TeraMulti.fromBuffer(m.toBuffer())) {
      for (TeraMulti back : new TeraMulti[] {read, fromBytes}) {
        Check.eq("read back", Direct.multiRecall(m, 10, 0, 10, 255, 0, "anna bremen"),
            viaJava(back, TeraEval.Model.MAXIMUM, 0, 10, 255, 0, "anna bremen"));
      }
    }
    // A result keeps its index: the index object goes first.
    TeraResult r = m.recall(TeraEval.Model.MAXIMUM, 0, 10, 255, 0, "hans");
    String before = EditTests.walk(r);
    m.destroy(true);
    JieUtils.deleteCppGarbage();
    Check.eq("a result after its index object", before, EditTests.walk(r));
    r.destroy(true);

    try (TeraMultiAlias empty = new TeraMultiAlias(map, "", "", 10, null, 1, 200)) {
      Check.throwsRt("init with an empty log name",
          "TeraMultiAlias.init: Negative value returned", empty::init);
    }
    Check.throwsNpe("alias generator: mapObj", "mapObj",
        () -> new TeraMultiAlias(null, "a", "b", 10, null, 1, 200));
    // The log's single words make the automaton; an entry whose two words spell one of them
    // within an edit counts the pair, and a dump writes it once: span, joins x penalty, word.
    File log = new File(dir, "log.txt");
    Files.write(log.toPath(), "sunflower\nrose\nsun flower\n".getBytes(StandardCharsets.UTF_8));
    File aliases = new File(dir, "aliases.txt");
    try (TeraMultiAlias gen = new TeraMultiAlias(map, log.getPath(), aliases.getPath(), 10, null,
        1, 200)) {
      Check.eq("init", 1, gen.init());
      Check.eq("processEntry: one word spans nothing", 0, gen.processEntry("rose"));
      Check.eq("processEntry", 0, gen.processEntry("sun flower"));
      Check.throwsNpe("processEntry: jline", "jline", () -> gen.processEntry(null));
      Check.eq("dump writes the pair it counted", 1, gen.dump(1));
      Check.eq("the alias file holds it", "sun flower\t10\tsunflower\n",
          Files.readString(aliases.toPath()));
      Check.eq("a second dump has nothing new", 0, gen.dump(1));
      Check.eq("and adds nothing to the file", "sun flower\t10\tsunflower\n",
          Files.readString(aliases.toPath()));
    }
    map.destroy(true);
  }

  /** The document file cache, as rows. */
  static void fileCache() throws IOException {
    String f = new File(dir, "docs1").getPath();
    String g = new File(dir, "docs2").getPath();
    WriteFileCache cache = new WriteFileCache(f);
    Check.eq("first text at 0", "0000000000000", cache.putString(f, "ab"));
    Check.eq("second text after the NUL", "0000000000003", cache.putString(f, "c"));
    Check.eq("the second name opens", "0000000000000", cache.putString(g, "xyz"));
    Check.eq("the first still open", "0000000000005", cache.putString(f, "d"));
    Check.eq("both open", "0000000000004", cache.putString(g, "u"));
    Check.throwsNpe("putString: filename", "filename", () -> cache.putString(null, null));
    Check.throwsNpe("putString: text", "text", () -> cache.putString(f, null));
    Check.eq("close: two files", 2, cache.closeFiles());
    Check.eq("the file holds the texts and their NULs", "ab\0c\0d\0",
        new String(Files.readAllBytes(new File(f).toPath()), StandardCharsets.ISO_8859_1));
    // After close a name opens again, emptied.
    Check.eq("after close: reopened", "0000000000000", cache.putString(f, "new"));
    Check.eq("after close: one file", 1, cache.closeFiles());
    Check.eq("an empty cache", 0, cache.closeFiles());
    cache.destroy(true);
    Check.throwsClosed("a destroyed cache", "WriteFileCache", () -> cache.putString(f, "x"));
    WriteFileCache lazy = new WriteFileCache(null);
    String h = new File(dir, "docs3").getPath();
    Check.eq("no first file: the first putString opens", "0000000000000", lazy.putString(h, "a"));
    Check.eq("one file", 1, lazy.closeFiles());
    lazy.destroy(true);
    Check.throwsRt("a file that cannot be opened",
        "WriteFileCache::open: Unable to open file for writing '"
        + dir.getPath() + "/no/such/dir'", () -> new WriteFileCache(dir.getPath()
        + "/no/such/dir"));
  }

  public static void main(String[] args) throws IOException {
    dir = Files.createTempDirectory("jie_multi").toFile();
    try {
      fileCache();
      cases();
      oracle();
    } finally {
      for (File f : dir.listFiles()) {
        f.delete();
      }
      dir.delete();
    }
    Check.finish();
  }
}
