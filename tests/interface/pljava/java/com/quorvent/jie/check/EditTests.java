package com.quorvent.jie.check;

import com.quorvent.jie.JieAlias;
import com.quorvent.jie.JieObject;
import com.quorvent.jie.JieUtils;
import com.quorvent.jie.TeraCand;
import com.quorvent.jie.TeraCandGroup;
import com.quorvent.jie.TeraEdit;
import com.quorvent.jie.TeraEval;
import com.quorvent.jie.TeraIndex;
import com.quorvent.jie.TeraMap;
import com.quorvent.jie.TeraMapConfig;
import com.quorvent.jie.TeraResult;
import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.List;
import java.util.Random;

/**
 * The error-tolerant word index, lookup results and string tables from Java: the frame's cases,
 * the seeded oracle of walks against the direct kernel recall on the same index object, the
 * round trips, the life cycle of walks, and the invalidation of walk objects by list changes.
 */
public final class EditTests {
  private EditTests() {}

  private static final String STALE = "Cannot reference a deleted Jie object!";
  private static File dir;

  static TeraMap map() {
    try (TeraMapConfig config = new TeraMapConfig("utf-8")) {
      config.setTokens("a-z0-9äöüßé");
      config.mapLower();
      return config.compile();
    }
  }

  static int owned() {
    return Direct.statistics()[1];
  }

  static int live() {
    return Direct.statistics()[0];
  }

  /** The walk through the Java objects, written as Direct.recall writes the kernel's. */
  static String walk(TeraResult result) {
    StringBuilder out = new StringBuilder();
    List<JieObject> taken = new ArrayList<>();
    for (TeraCandGroup g = result.getFirstGroup(); g != null; g = g.getNext()) {
      taken.add(g);
      out.append("q=").append(g.getValue()).append(" n=").append(g.getNumCands())
          .append(" better=").append(g.getNumBetter());
      for (TeraCand c = g.getFirstCand(); c != null; c = c.getNext()) {
        taken.add(c);
        String entry;
        try {
          entry = Integer.toString(c.getEntry());
        } catch (com.quorvent.jie.JieException e) {
          entry = "-";
        }
        out.append(" [").append(entry).append('|');
        int[] infos = c.getInfos();
        for (int i = 0; infos != null && i < infos.length; i++) {
          out.append(i > 0 ? "," : "").append(infos[i]);
        }
        out.append('|').append(c.represent()).append(']');
      }
      out.append('\n');
    }
    for (JieObject o : taken) {
      o.destroy(true);
    }
    return out.toString();
  }

  /** One recall's settings. */
  static final class Ask {
    String question;
    int options;
    TeraEval.Algo mode;
    TeraEval.Model model;
    int minValue;
    int maxCands;
    int minLength;
    int maxLength;
    int maxDist;
    int origWeight;

    String label() {
      return question + " " + mode + " " + model + " opt=" + options + " min=" + minValue
          + " cands=" + maxCands + " len=" + minLength + ".." + maxLength + " dist=" + maxDist
          + " w=" + origWeight;
    }

    String direct(TeraEdit edit) {
      String d = Direct.recall(edit, question, options, mode.cEnum, model.cEnum, minValue,
          maxCands, minLength, maxLength, maxDist, origWeight);
      return d.startsWith("FAIL") ? "FAIL" : d;
    }

    /** The recall unresolved (DONT_RESOLVE), walked after TeraEdit.resolve. */
    String resolvedLater(TeraEdit edit) {
      try (TeraResult r = edit.recall(question, options | 8, mode, model, minValue, maxCands,
          minLength, maxLength, maxDist, origWeight, null, null)) {
        edit.resolve(r);
        return walk(r);
      }
    }

    String viaJava(TeraEdit edit, TeraResult into) {
      TeraResult r;
      try {
        r = edit.recall(question, options, mode, model, minValue, maxCands, minLength,
            maxLength, maxDist, origWeight, into, null);
      } catch (com.quorvent.jie.JieException e) {
        return e.getMessage().equals("TeraEdit.recall: No object returned") ? "FAIL"
            : e.getMessage();
      }
      String text = walk(r);
      r.destroy(true);
      return text;
    }
  }

  static final String[] ALPHABETS = {"ab", "abc", "abcdefghij", "aäoöuüsßeé"};

  static String word(Random rng, String alphabet, int longest) {
    int n = 1 + rng.nextInt(longest);
    StringBuilder w = new StringBuilder();
    for (int i = 0; i < n; i++) {
      w.append(alphabet.charAt(rng.nextInt(alphabet.length())));
    }
    return w.toString();
  }

  static String[] words(Random rng, String alphabet, int count) {
    String[] out = new String[count];
    for (int i = 0; i < count; i++) {
      // Every fifth word repeats an earlier one.
      out[i] = i > 0 && rng.nextInt(5) == 0 ? out[rng.nextInt(i)] : word(rng, alphabet, 9);
    }
    return out;
  }

  static String misspell(Random rng, String w, String alphabet) {
    StringBuilder s = new StringBuilder(w);
    int edits = 1 + rng.nextInt(2);
    for (int e = 0; e < edits; e++) {
      int kind = rng.nextInt(4);
      int at = s.length() == 0 ? 0 : rng.nextInt(s.length());
      char c = alphabet.charAt(rng.nextInt(alphabet.length()));
      if (kind == 0 && s.length() > 1) {
        s.deleteCharAt(at);
      } else if (kind == 1) {
        s.insert(at, c);
      } else if (kind == 2 && s.length() > 0) {
        s.setCharAt(at, c);
      } else if (s.length() > 1 && at + 1 < s.length()) {
        char t = s.charAt(at);
        s.setCharAt(at, s.charAt(at + 1));
        s.setCharAt(at + 1, t);
      }
    }
    return s.toString();
  }

  static Ask ask(Random rng, String question, TeraEval.Algo mode, TeraEval.Model model) {
    Ask a = new Ask();
    a.question = question;
    a.mode = mode;
    a.model = model;
    a.options = rng.nextInt(4) == 0 ? 2 : 0;
    a.minValue = rng.nextInt(3) == 0 ? 0 : rng.nextInt(200);
    a.maxCands = 1 + rng.nextInt(40);
    a.minLength = rng.nextInt(4) == 0 ? rng.nextInt(3) : 0;
    a.maxLength = rng.nextInt(4) == 0 ? 3 + rng.nextInt(8) : 0;
    a.maxDist = rng.nextInt(3) == 0 ? 255 : rng.nextInt(120);
    a.origWeight = 50 + rng.nextInt(51);
    return a;
  }

  static File wordList(String name, String[] words) throws IOException {
    File f = new File(dir, name);
    StringBuilder text = new StringBuilder();
    for (int i = 0; i < words.length; i++) {
      text.append(Integer.toHexString(i)).append('\t').append(words[i]).append('\n');
    }
    Files.write(f.toPath(), text.toString().getBytes(StandardCharsets.UTF_8));
    return f;
  }

  /** The central oracle: every mode and model on seeded lists, Java walk against kernel. */
  static void oracle() throws IOException {
    Random rng = new Random(177);
    TeraMap map = map();
    int compared = 0;
    int answered = 0;
    int failures = 0;
    for (int round = 0; round < ALPHABETS.length * 2; round++) {
      String alphabet = ALPHABETS[round % ALPHABETS.length];
      String[] list = words(rng, alphabet, 20 + rng.nextInt(60));
      JieAlias[] aliases = round % 2 == 1
          ? new JieAlias[] {new JieAlias(list[0], misspell(rng, list[0], alphabet), (byte) 20)}
          : null;
      String where = "round " + round + " (" + alphabet + (aliases != null ? ", aliases" : "")
          + ")";
      List<TeraEdit> indexes = new ArrayList<>();
      TeraEdit edit = TeraEdit.fromStringArray(list, map, aliases, null);
      indexes.add(edit);
      // The file build with NO_STRINGS and a short maximal length, recalled as well.
      TeraEdit bare = new TeraEdit(map);
      bare.make(wordList("bare" + round, list).getPath(), map, null, 0, 0, 16, 5, 1);
      indexes.add(bare);
      if (aliases == null) {
        TeraEdit fromFile = new TeraEdit(map);
        fromFile.make(wordList("list" + round, list).getPath(), map, null, 3, 1000, 16, 0, 0);
        Check.eq(where + ": make from the file gives fromStringArray's bytes",
            edit.toBuffer(), fromFile.toBuffer());
        fromFile.destroy(true);
        try (TeraIndex table = new TeraIndex()) {
          table.listMake(list, rng.nextBoolean(), null);
          try (TeraEdit viaTable = TeraEdit.fromTeraIndex(table, map, null, null)) {
            Check.eq(where + ": fromTeraIndex gives fromStringArray's bytes", edit.toBuffer(),
                viaTable.toBuffer());
            Ask a = ask(rng, misspell(rng, list[0], alphabet), TeraEval.Algo.LEVENSHTEIN,
                TeraEval.Model.MAXIMUM);
            Check.eq(where + ": fromTeraIndex recalls as fromStringArray " + a.label(),
                a.viaJava(edit, null), a.viaJava(viaTable, null));
          }
        }
      }
      for (TeraEdit index : indexes) {
        for (TeraEval.Algo mode : TeraEval.Algo.values()) {
          for (TeraEval.Model model : TeraEval.Model.values()) {
            Ask a = ask(rng, misspell(rng, list[rng.nextInt(list.length)], alphabet), mode,
                model);
            String expected = a.direct(index);
            Check.eq(where + ": " + a.label(), expected, a.viaJava(index, null));
            if (expected.equals("FAIL")) {
              failures++;
            } else if (!expected.isEmpty()) {
              answered++;
            }
            if (rng.nextInt(4) == 0) {
              try (TeraResult into =
                  new TeraResult(a.minValue, a.maxCands, a.maxDist, a.question)) {
                Check.eq(where + ": into a passed result " + a.label(), expected,
                    a.viaJava(index, into));
              }
            }
            if (!expected.equals("FAIL") && rng.nextInt(4) == 0) {
              // Unresolved, then resolved through the index: as resolved by the recall.
              Check.eq(where + ": resolved after the recall " + a.label(), expected,
                  a.resolvedLater(index));
            }
            compared++;
          }
        }
      }
      for (TeraEdit index : indexes) {
        index.destroy(true);
      }
    }
    System.out.println("oracle: " + compared + " recalls, " + answered + " with candidates, "
        + failures + " refused");
    Check.yes("the oracle compared every mode and model", compared > 3000);
    Check.yes("most recalls found candidates", answered > compared / 2);
    map.destroy(true);
  }

  /** The index written as word lists in each mode, its filter file, and ids back to words. */
  static void writes() throws IOException {
    Random rng = new Random(11);
    TeraMap map = map();
    String[] list = words(rng, "abcdefghij", 60);
    // Infos from 1: the reader takes an info of 0 for "none" and gives the line number instead.
    List<String> lines = new ArrayList<>();
    for (int i = 0; i < list.length; i++) {
      lines.add(String.format("%08x\t%s", i + 1, list[i]));
    }
    File source = new File(dir, "source.words");
    Files.write(source.toPath(), lines, StandardCharsets.UTF_8);
    TeraEdit edit = new TeraEdit(map);
    edit.make(source.getPath(), map, null, 3, 1000, 16, 0, 0);
    File all = new File(dir, "all.words");
    Check.eq("write mode 0: a line per info", list.length, edit.write(all.getPath(), 0));
    List<String> written = Files.readAllLines(all.toPath(), StandardCharsets.UTF_8);
    Check.eq("write mode 0: every word with its info", sorted(lines), sorted(written));
    try (TeraEdit again = new TeraEdit(map)) {
      again.make(all.getPath(), map, null, 3, 1000, 16, 0, 0);
      Check.eq("the written list builds the same index", edit.toBuffer(), again.toBuffer());
    }
    File perEntry = new File(dir, "entries.words");
    File perSlot = new File(dir, "slots.words");
    int entries = edit.write(perEntry.getPath(), 1);
    Check.eq("write mode 2: as many lines as mode 1", entries, edit.write(perSlot.getPath(), 2));
    List<String> counted = Files.readAllLines(perEntry.toPath(), StandardCharsets.UTF_8);
    List<String> slots = Files.readAllLines(perSlot.toPath(), StandardCharsets.UTF_8);
    Check.eq("write mode 1: a line per distinct word",
        (int) java.util.Arrays.stream(list).distinct().count(), counted.size());
    for (int i = 0; i < slots.size(); i++) {
      String[] slot = slots.get(i).split("\t");
      String[] count = counted.get(i).split("\t");
      Check.eq("write mode 2: the slot's entry", edit.getEntry(Integer.parseInt(slot[0], 16)),
          slot[1]);
      Check.eq("write mode 1: the entry's number of infos",
          (int) java.util.Arrays.stream(list).filter(count[1]::equals).count(),
          Integer.parseInt(count[0], 16));
    }
    Check.throwsNpe("write null", "filename", () -> edit.write(null, 0));
    Check.throwsRt("write into a missing folder", "TeraEdit.write: Negative value returned",
        () -> edit.write(new File(dir, "none/x").getPath(), 0));
    File filter = new File(dir, "filter.txt");
    Check.yes("the filter of a filtered index is written",
        edit.writeFilter(filter.getPath()) > 0 && filter.length() > 0);
    Check.throwsNpe("writeFilter null", "filename", () -> edit.writeFilter(null));
    Check.throwsRt("getString without reverse index", "TeraEdit.getString: No string returned",
        () -> edit.getString(1));
    MapTests.Lines statLines = new MapTests.Lines();
    try (com.quorvent.jie.AceReporter told = com.quorvent.jie.AceReporter.factory(statLines, false)) {
      told.setAsDefault();
      Check.yes("stats answers", edit.stats() >= 0);
      Check.yes("stats writes through the default reporter", !statLines.lines.isEmpty());
    }
    MapTests.Lines printed = new MapTests.Lines();
    try (com.quorvent.jie.AceReporter into = com.quorvent.jie.AceReporter.factory(printed, false)) {
      int before = printed.lines.size();
      Check.yes("print answers", edit.print(into) >= 0);
      Check.yes("print writes the index through the given reporter",
          printed.lines.size() > before);
    }
    try (TeraEdit reverse = new TeraEdit(map)) {
      // REVERSE, without filter: the infos lead back to their words.
      reverse.make(source.getPath(), map, null, 0, 0, 16, 0, 8);
      Check.eq("an index without filter writes no filter", 0,
          reverse.writeFilter(new File(dir, "none.txt").getPath()));
      for (int i = 0; i < list.length; i++) {
        Check.eq("getString(" + (i + 1) + ")", list[i], reverse.getString(i + 1));
      }
      Check.throwsRt("getString of an unknown info", "TeraEdit.getString: No string returned",
          () -> reverse.getString(list.length + 1));
    }
    try (TeraResult r = edit.recall(list[0], 0, TeraEval.Algo.LEVENSHTEIN,
        TeraEval.Model.MAXIMUM, 0, 10, 0, 0, 255, 100, null, null)) {
      MapTests.Lines shown = new MapTests.Lines();
      try (com.quorvent.jie.AceReporter told = com.quorvent.jie.AceReporter.factory(shown, false)) {
        told.setAsDefault();
        Check.yes("a result prints", r.print() >= 0);
        Check.yes("a result prints its word through the default reporter",
            String.join("", shown.lines).contains(list[0]));
      }
    }
    // An index without strings and one with them over the same list share their slots: the
    // one's entries as a table give the other's unresolved candidates their strings.
    try (TeraEdit plain = new TeraEdit(map); TeraEdit bare = new TeraEdit(map);
        TeraIndex table = new TeraIndex()) {
      plain.make(source.getPath(), map, null, 0, 0, 16, 0, 0);
      bare.make(source.getPath(), map, null, 0, 0, 16, 0, 1);
      String[] bySlot = new String[plain.getNumEntries()];
      for (int slot = 0; slot < bySlot.length; slot++) {
        try {
          bySlot[slot] = plain.getEntry(slot);
        } catch (com.quorvent.jie.JieException e) {
          bySlot[slot] = "";
        }
      }
      table.listMake(bySlot, false, null);
      int added = 0;
      for (int q = 0; q < 10; q++) {
        String question = misspell(rng, list[rng.nextInt(list.length)], "abcdefghij");
        try (TeraResult r = bare.recall(question, 8, TeraEval.Algo.LEVENSHTEIN,
            TeraEval.Model.MAXIMUM, 0, 20, 0, 0, 255, 100, null, null)) {
          String before = walk(r);
          Check.yes("unresolved without strings: " + before,
              before.contains("|%%%UNDEF%%%]") && !before.matches("(?s).*\\|[a-j]+\\].*"));
          r.addStrings(table);
          for (TeraCandGroup g = r.getFirstGroup(); g != null; ) {
            for (TeraCand c = g.getFirstCand(); c != null; ) {
              Check.eq("addStrings: the table's line of slot " + c.getEntry(),
                  bySlot[c.getEntry()], c.represent());
              added++;
              try (TeraCand done = c) {
                c = done.getNext();
              }
            }
            try (TeraCandGroup done = g) {
              g = done.getNext();
            }
          }
        }
      }
      Check.yes("addStrings: candidates compared " + added, added >= 10);
    }
    edit.destroy(true);
    map.destroy(true);
  }

  static List<String> sorted(List<String> lines) {
    List<String> out = new ArrayList<>(lines);
    java.util.Collections.sort(out);
    return out;
  }

  /** dump/load in every mode, factory and the byte form keep every answer. */
  static void roundTrips() {
    Random rng = new Random(7);
    TeraMap map = map();
    String[] list = words(rng, "abcdefghij", 80);
    TeraEdit edit = TeraEdit.fromStringArray(list, map, null, null);
    String path = new File(dir, "edit.dump").getPath();
    edit.dump(path, null);
    List<Ask> asks = new ArrayList<>();
    for (int i = 0; i < 40; i++) {
      asks.add(ask(rng, misspell(rng, list[rng.nextInt(list.length)], "abcdefghij"),
          TeraEval.Algo.values()[rng.nextInt(TeraEval.Algo.values().length)],
          TeraEval.Model.values()[rng.nextInt(TeraEval.Model.values().length)]));
    }
    List<TeraEdit> copies = new ArrayList<>();
    List<String> names = new ArrayList<>();
    for (int mode = 0; mode <= 3; mode++) {
      TeraEdit loaded = new TeraEdit(map);
      Check.eq("load mode " + mode, edit.getNumEntries(), loaded.load(path, mode));
      copies.add(loaded);
      names.add("load " + mode);
    }
    copies.add(TeraEdit.factory(path));
    names.add("factory");
    copies.add(TeraEdit.fromBuffer(edit.toBuffer()));
    names.add("fromBuffer");
    for (int i = 0; i < copies.size(); i++) {
      TeraEdit c = copies.get(i);
      Check.eq(names.get(i) + ": entries", edit.getNumEntries(), c.getNumEntries());
      Check.eq(names.get(i) + ": max length", edit.getMaxLength(), c.getMaxLength());
      for (Ask a : asks) {
        Check.eq(names.get(i) + ": " + a.label(), a.viaJava(edit, null), a.viaJava(c, null));
      }
      c.destroy(true);
    }
    try (TeraIndex table = new TeraIndex()) {
      String[] names3 = {"Meier", "Mayer", "Müller"};
      table.listMake(names3, true, null);
      String tablePath = new File(dir, "table.dump").getPath();
      table.dump(tablePath, null);
      Check.throwsRt("TeraEdit.factory on a table file", "TeraEdit.factory: No object returned",
          () -> TeraEdit.factory(tablePath));
      for (TeraIndex t : new TeraIndex[] {table, TeraIndex.factory(tablePath),
          TeraIndex.fromBuffer(table.toBuffer())}) {
        Check.eq("table size", 3, t.getSize());
        for (int i = 0; i < 3; i++) {
          Check.eq("table line " + i, names3[i], t.getLine(i));
        }
        if (t != table) {
          t.destroy(true);
        }
      }
    }
    edit.destroy(true);
    map.destroy(true);
  }

  /** The cases of the frame, one table. */
  static void cases() throws IOException {
    TeraMap map = map();
    try (TeraResult r = new TeraResult(300, 0, -5, "q")) {
      Check.eq("min value clamped", 255, r.getMinValue());
      Check.eq("max cands clamped", 1, r.getMaxCands());
      Check.eq("max dist clamped", 255, r.getMaxDist());
      Check.eq("group limit", 10000, r.getBiggest());
      Check.eq("name", "q", r.getString());
    }
    try (TeraResult r = new TeraResult(0, 2000000, 0, null)) {
      Check.eq("max cands clamped above", 1000000, r.getMaxCands());
      Check.throwsRt("no name", "TeraResult.getString: No string returned", r::getString);
    }
    try (TeraResult r = new TeraResult(50, 10, 255, "q")) {
      Check.noPendingException("empty result", () -> {
        Check.eq("empty: no group", null, r.getFirstGroup());
        Check.eq("empty: no candidates", 0, r.numCands());
      });
      Check.eq("add below the minimum", 0, r.add(40, 7, "x"));
      Check.eq("still empty", null, r.getFirstGroup());
      r.add(60, 7, "x");
      r.add(60, 8, null);
      r.add(70, 9, "");
      r.highFirst();
      TeraCandGroup g = r.getFirstGroup();
      Check.eq("best group first", 70, g.getValue());
      TeraCand c = g.getFirstCand();
      Check.throwsRt("added candidate: no entry", "TeraCand.getEntry: Negative value returned",
          c::getEntry);
      Check.eq("added candidate's infos", new int[] {9}, c.getInfos());
      Check.eq("empty string", "-BLANK-", c.represent());
      TeraCandGroup g2 = g.getNext();
      Check.eq("second group", 60, g2.getValue());
      Check.eq("second group: better", 1, g2.getNumBetter());
      List<String> shown = new ArrayList<>();
      for (TeraCand k = g2.getFirstCand(); k != null; k = k.getNext()) {
        shown.add(k.represent());
        if (k.represent().equals("x")) {
          Check.eq("add(60, 7, \"x\"): infos", new int[] {7}, k.getInfos());
          Check.throwsRt("add(60, 7, \"x\"): no entry",
              "TeraCand.getEntry: Negative value returned", k::getEntry);
        }
      }
      Check.yes("the added string kept: " + shown, shown.contains("x"));
      Check.yes("null string shown as undefined", shown.contains("%%%UNDEF%%%"));
      Check.throwsNpe("mergeUnresolved null second", "second", () -> r.mergeUnresolved(r, null));
      Check.throwsNpe("mergeUnresolved null first", "first", () -> r.mergeUnresolved(null, r));
      Check.throwsNpe("addStrings null", "tindex", () -> r.addStrings(null));
    }
    String[] list = {"meier", "mayer", "schmidt"};
    TeraEdit edit = TeraEdit.fromStringArray(list, map,
        new JieAlias[] {new JieAlias("meier", "maier", (byte) 10)}, null);
    TeraResult found = edit.recall("maier", 0, TeraEval.Algo.LEVENSHTEIN,
        TeraEval.Model.MAXIMUM, 0, 10, 0, 0, 255, 100, null, null);
    String text = walk(found);
    Check.yes("recall finds meier and mayer: " + text,
        text.contains("|0|meier") && text.contains("|1|mayer]"));
    found.destroy(true);
    try (TeraResult passed = new TeraResult(0, 10, 255, "x")) {
      Check.throwsNpe("question first, result passed", "question", () -> edit.recall(null, 0,
          null, null, 0, 10, 0, 0, 255, 100, passed, null));
      Check.throwsNpe("mode", "mode", () -> edit.recall("a", 0, null, null, 0, 10, 0, 0, 255,
          100, passed, null));
      Check.throwsNpe("model", "model", () -> edit.recall("a", 0, TeraEval.Algo.EXACT, null, 0,
          10, 0, 0, 255, 100, passed, null));
    }
    Check.throwsNpe("fromStringArray null strings", "strings",
        () -> TeraEdit.fromStringArray(null, map, null, null));
    Check.throwsNpe("fromStringArray null cfg", "cfg",
        () -> TeraEdit.fromStringArray(list, null, null, null));
    int before = owned();
    Check.throwsNpe("fromStringArray null element", "strings[1]",
        () -> TeraEdit.fromStringArray(new String[] {"a", null}, map, null, null));
    Check.eq("a refused array builds nothing", before, owned());
    Check.throwsOf("fromStringArray null alias", com.quorvent.jie.JieException.class, null,
        () -> TeraEdit.fromStringArray(list, map, new JieAlias[] {null}, null));
    Check.eq("a refused alias array builds nothing", before, owned());
    Check.throwsNpe("fromTeraIndex null table", "tindex",
        () -> TeraEdit.fromTeraIndex(null, map, null, null));
    try (TeraMap unbound = Check.unbound(TeraMap.class)) {
      TeraEdit noMap = TeraEdit.fromStringArray(list, unbound, null, null);
      Check.yes("a map with ref 0 builds without map", noMap.getNumEntries() > 0);
      noMap.destroy(true);
    }
    Check.throwsNpe("getMapConfig null", "map", () -> edit.getMapConfig(null));
    try (TeraMap copy = new TeraMap(); TeraMap own = edit.getTeraMap()) {
      edit.getMapConfig(copy);
      Check.eq("getMapConfig copies the index's map", own.normalize("ÄBCx", false),
          copy.normalize("ÄBCx", false));
      Check.eq("the index's map maps", "bcx", own.normalize("BCX", false));
    }
    List<String> entries = new ArrayList<>();
    for (int i = 0; i < edit.getNumEntries(); i++) {
      try {
        entries.add(edit.getEntry(i));
      } catch (com.quorvent.jie.JieException e) {
        Check.eq("an empty slot", "TeraEdit.getEntry: No string returned", e.getMessage());
      }
    }
    Check.yes("getEntry gives every entry: " + entries, entries.contains("meier")
        && entries.contains("mayer") && entries.contains("schmidt"));
    Check.throwsRt("getEntry at the end", "TeraEdit.getEntry: No string returned",
        () -> edit.getEntry(edit.getNumEntries()));
    Check.throwsNpe("load null", "filename", () -> edit.load(null, 0));
    int entriesBefore = edit.getNumEntries();
    // The kernel's reason follows the face's text, and only for the call that failed.
    String missing = new File(dir, "missing").getPath();
    Check.throwsRt("load missing",
        "TeraEdit.load: Negative value returned: Cannot open '" + missing
            + "': No such file or directory",
        () -> edit.load(missing, 0));
    Check.throwsRt("getEntry after the failed load", "TeraEdit.getEntry: No string returned",
        () -> edit.getEntry(edit.getNumEntries()));
    File garbage = new File(dir, "garbage.edit");
    Files.write(garbage.toPath(), new byte[] {1, 2, 3, 4, 5, 6, 7, 8});
    Check.throwsOf("load of no index", com.quorvent.jie.JieException.class, null,
        () -> edit.load(garbage.getPath(), 0));
    Check.eq("failed loads leave the entries", entriesBefore, edit.getNumEntries());
    List<String> after = new ArrayList<>();
    for (int i = 0; i < edit.getNumEntries(); i++) {
      try {
        after.add(edit.getEntry(i));
      } catch (com.quorvent.jie.JieException e) {
        // an empty slot, as before
      }
    }
    Check.eq("and the entries themselves", entries, after);
    TeraEdit bare = new TeraEdit(map);
    File file = wordList("short", new String[] {"abc", "abcdefgh", "de"});
    Check.throwsNpe("make null filename", "filename",
        () -> bare.make(null, map, null, 0, 0, 16, 5, 1));
    Check.throwsRt("make of a missing file", "File not found: " + new File(dir, "none"),
        () -> bare.make(new File(dir, "none").getPath(), map, null, 0, 0, 16, 5, 1));
    // The word list is only read: a file without write permission builds.
    Check.yes("the word list made read-only", file.setWritable(false, false));
    bare.make(file.getPath(), map, null, 0, 0, 16, 5, 1);
    // The kernel keeps one more than the longest length it admits.
    Check.eq("maxLength 5", 6, bare.getMaxLength());
    for (String[] w : new String[][] {{"abc", "1"}, {"de", "1"}, {"abcdefgh", "0"}}) {
      try (TeraResult exact = bare.recall(w[0], 0, TeraEval.Algo.EXACT, TeraEval.Model.MAXIMUM,
          0, 10, 0, 0, 255, 100, null, null)) {
        Check.eq("maxLength 5: found " + w[0], Integer.parseInt(w[1]), exact.numCands());
      }
    }
    Check.throwsRt("NO_STRINGS: no entry", "TeraEdit.getEntry: No string returned",
        () -> bare.getEntry(0));
    bare.destroy(true);
    try (TeraResult cover = edit.recall("meier", 0, TeraEval.Algo.COVER,
        TeraEval.Model.MAXIMUM, 0, 10, 0, 0, 255, 100, null, null)) {
      Check.yes("COVER answers on a plain index", cover != null);
    }
    edit.destroy(true);
    try (TeraIndex t = new TeraIndex()) {
      Check.eq("new table size", 0, t.getSize());
      Check.throwsRt("getLine(0) of a new table", "TeraIndex.getLine: No string returned",
          () -> t.getLine(0));
      t.listMake(new String[] {"a", "b"}, false, null);
      Check.throwsRt("getLine(-1)", "TeraIndex.getLine: No string returned", () -> t.getLine(-1));
      Check.throwsRt("getLine(size)", "TeraIndex.getLine: No string returned",
          () -> t.getLine(2));
      Check.throwsNpe("listMake null", "strings", () -> t.listMake(null, true, null));
      Check.throwsNpe("make null", "filename", () -> t.make(null, true, null));
      Check.throwsNpe("listMake with a null element", "strings[1]",
          () -> t.listMake(new String[] {"a", null}, true, null));
      Check.eq("a refused array leaves the table", "b", t.getLine(1));
    }
    map.destroy(true);
  }

  /** A kernel failure without result leaves nothing behind. */
  static void failedRecall() {
    TeraMap map = map();
    TeraEdit bare = new TeraEdit(map);
    File list;
    try {
      list = wordList("compact", new String[] {"abc", "abd", "xyz"});
    } catch (IOException e) {
      throw new java.io.UncheckedIOException(e);
    }
    bare.make(list.getPath(), map, null, 0, 0, 16, 0, 2);
    int before = owned();
    int liveBefore = live();
    Check.throwsRt("a recall the kernel refuses", "TeraEdit.recall: No object returned",
        () -> bare.recall("abc", 0, TeraEval.Algo.COVER, TeraEval.Model.MAXIMUM, 0, 10, 0, 0,
            255, 100, null, null));
    JieUtils.deleteCppGarbage();
    Check.eq("nothing owned left behind", before, owned());
    Check.eq("no wrapper left behind", liveBefore, live());
    bare.destroy(true);
    map.destroy(true);
  }

  /** Objects destroyed in other orders; what is still alive after each. */
  static void lifetime() {
    TeraMap map = map();
    TeraEdit edit = TeraEdit.fromStringArray(new String[] {"meier", "mayer", "maier", "meyer"},
        map, null, null);
    JieUtils.deleteCppGarbage();
    final int base = owned();
    final int baseLive = live();
    Runnable[] rows = {
      () -> {  // the result first, mid-walk: it goes at once, the walk goes stale
        TeraResult r = recall(edit, null);
        TeraCandGroup g = r.getFirstGroup();
        TeraCand c = g.getFirstCand();
        Check.yes("mid-walk: the walk reads", !c.represent().isEmpty());
        TeraCand next = c.getNext();
        r.destroy(false);
        JieUtils.deleteCppGarbage();
        Check.eq("mid-walk: the result gone with its object", base, owned());
        Check.throwsRt("mid-walk: the group stale", STALE, g::getFirstCand);
        Check.throwsRt("mid-walk: the candidate stale", STALE, c::represent);
        if (next != null) Check.throwsRt("mid-walk: the next candidate stale", STALE, next::getNext);
        c.destroy(false);
        if (next != null) next.destroy(false);
        g.destroy(false);
      },
      () -> {  // the result, then the group: the candidate objects keep nothing
        TeraResult r = recall(edit, null);
        TeraCandGroup g = r.getFirstGroup();
        TeraCand c = g.getFirstCand();
        r.destroy(true);
        g.destroy(true);
        JieUtils.deleteCppGarbage();
        Check.eq("candidates only: the result gone", base, owned());
        Check.throwsRt("candidates only: stale", STALE, c::represent);
        c.destroy(true);
      },
      () -> {  // the walk objects first, the result last
        TeraResult r = recall(edit, null);
        TeraCandGroup g = r.getFirstGroup();
        TeraCand c = g.getFirstCand();
        c.destroy(true);
        g.destroy(true);
        Check.eq("walk gone first: the result still owned", base + 1, owned());
        r.destroy(true);
      },
      () -> {  // a passed result: the caller's object destroyed before the returned one
        TeraResult passed = new TeraResult(0, 10, 255, "maier");
        TeraResult inner = recall(edit, passed);
        Check.yes("a different object over the caller's result", inner != passed);
        passed.destroy(true);
        Check.eq("the caller's result kept by the inner object", base + 1, owned());
        Check.yes("the inner object still walks", !walk(inner).isEmpty());
        inner.destroy(true);
      },
      () -> {  // a passed result: the returned one destroyed first keeps nothing
        TeraResult passed = new TeraResult(0, 10, 255, "maier");
        TeraResult inner = recall(edit, passed);
        inner.destroy(true);
        Check.eq("destroying the inner object leaves the caller's result", base + 1, owned());
        Check.yes("the caller's result still walks", !walk(passed).isEmpty());
        passed.destroy(true);
      },
      () -> {  // the index destroyed before its resolved result, which reads its id lists
        TeraEdit copy = TeraEdit.fromBuffer(edit.toBuffer());
        TeraResult r = recall(copy, null);
        String before = walk(r);
        copy.destroy(true);
        JieUtils.deleteCppGarbage();
        Check.eq("the result keeps its index", base + 2, owned());
        Check.eq("the result reads as before", before, walk(r));
        r.destroy(true);
      },
      () -> {  // the index destroyed while its map object lives
        TeraEdit copy = TeraEdit.fromBuffer(edit.toBuffer());
        TeraMap own = copy.getTeraMap();
        Check.yes("getTeraMap never null", own != null);
        copy.destroy(true);
        Check.eq("the map keeps the index", base + 1, owned());
        Check.eq("the map still works", 3, own.tokLen("abc", false));
        own.destroy(true);
      },
    };
    for (int i = 0; i < rows.length; i++) {
      rows[i].run();
      JieUtils.deleteCppGarbage();
      Check.eq("lifetime row " + i + ": nothing owned left", base, owned());
      Check.eq("lifetime row " + i + ": no wrapper left", baseLive, live());
    }
    edit.destroy(true);
    map.destroy(true);
  }

  static TeraResult recall(TeraEdit edit, TeraResult into) {
    return edit.recall("maier", 0, TeraEval.Algo.LEVENSHTEIN, TeraEval.Model.MAXIMUM, 0, 10, 0,
        0, 255, 100, into, null);
  }

  /** Every list change makes the walk objects taken before refuse to run. */
  static void staleWalks() {
    TeraMap map = map();
    TeraEdit edit = TeraEdit.fromStringArray(new String[] {"meier", "mayer", "maier", "meyer"},
        map, null, null);
    TeraIndex table = new TeraIndex();
    table.listMake(new String[] {"meier", "mayer", "maier", "meyer"}, false, null);
    String[] changes = {"expand", "add", "highFirst", "lowFirst", "mergeUnresolved",
        "addStrings", "resolve", "recall into"};
    for (String change : changes) {
      // Resolving needs the entries unresolved (DONT_RESOLVE).
      TeraResult r = change.equals("resolve")
          ? edit.recall("maier", 8, TeraEval.Algo.LEVENSHTEIN, TeraEval.Model.MAXIMUM, 0, 10, 0,
              0, 255, 100, null, null)
          : recall(edit, null);
      TeraCandGroup g = r.getFirstGroup();
      TeraCand c = g.getFirstCand();
      Check.noPendingException(change + ": fresh objects read", c::represent);
      TeraCand copy = Check.unbound(TeraCand.class);
      copy.copyInstance(c);
      switch (change) {
        case "expand": r.expand(); break;
        case "add": r.add(255, 1, "new"); break;
        case "highFirst": r.highFirst(); break;
        case "lowFirst": r.lowFirst(); break;
        case "mergeUnresolved":
          try (TeraResult a = recall(edit, null); TeraResult b = recall(edit, null)) {
            r.mergeUnresolved(a, b);
          }
          break;
        case "addStrings": r.addStrings(table); break;
        case "resolve": edit.resolve(r); break;
        default:
          // A second recall into a filled result fails in the kernel, after it changed the
          // lists: the old objects go stale all the same.
          try {
            recall(edit, r).destroy(true);
          } catch (com.quorvent.jie.JieException e) {
            Check.eq("recall into a filled result", "TeraEdit.recall: No object returned",
                e.getMessage());
          }
          break;
      }
      Check.throwsRt(change + ": stale candidate", STALE, c::represent);
      Check.throwsRt(change + ": stale candidate next", STALE, c::getNext);
      Check.throwsRt(change + ": stale copy of a candidate", STALE, copy::getInfos);
      copy.destroy(true);
      Check.throwsRt(change + ": stale group", STALE, g::getFirstCand);
      Check.throwsRt(change + ": stale group value", STALE, g::getValue);
      Check.noPendingException(change + ": a new walk reads", () -> walk(r));
      c.destroy(true);
      g.destroy(true);
      r.destroy(true);
    }
    table.destroy(true);
    edit.destroy(true);
    map.destroy(true);
  }

  public static void main(String[] args) throws IOException {
    dir = Files.createTempDirectory("jie_edit").toFile();
    try {
      cases();
      failedRecall();
      lifetime();
      staleWalks();
      writes();
      roundTrips();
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
