package com.quorvent.jie.check;

import com.quorvent.jie.JieAlias;
import com.quorvent.jie.JieUtils;
import com.quorvent.jie.TeraAuto;
import com.quorvent.jie.TeraEval;
import com.quorvent.jie.TeraIndex;
import com.quorvent.jie.TeraMap;
import com.quorvent.jie.TeraResult;
import com.quorvent.jie.TeraScanEdge;
import com.quorvent.jie.TeraScanGraph;
import com.quorvent.jie.TeraScanNode;
import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.List;
import java.util.Random;

/**
 * The automaton index and scan graphs from Java: the seeded oracle of every lookup, scan and
 * decomposition against the direct kernel calls on the same index object, the cases of the
 * natives, an index never built, and the lifetimes of graphs, nodes, edges and detached lists.
 */
public final class AutoTests {
  private AutoTests() {}

  private static final String STALE = "Cannot reference a deleted Jie object!";
  private static File dir;

  static int owned() {
    return Direct.statistics()[1];
  }

  static int live() {
    return Direct.statistics()[0];
  }

  /** The graph through the Java objects, written as Direct.autoScan writes the kernel's. */
  static String walk(TeraScanGraph graph) {
    int flags = (graph.hasOriginalEdges() ? 1 : 0) | (graph.hasCharPositions() ? 2 : 0)
        | (graph.doesUseCollection() ? 4 : 0) | (graph.hasLiteralMatches() ? 8 : 0)
        | (graph.isArtificial() ? 16 : 0);
    StringBuilder out = new StringBuilder();
    out.append("flags=").append(flags).append(" nodes=").append(graph.getNumNodes())
        .append(" min=").append(graph.getMinValue()).append(" cands=")
        .append(graph.getNumCands()).append(" dist=").append(graph.getMaxDist()).append('\n');
    for (int i = 0; i < graph.getNumNodes(); i++) {
      TeraScanNode node = graph.getNode(i);
      out.append("node ").append(i).append(" edges=").append(node.getNumEdges()).append('\n');
      TeraScanEdge e = node.getEdgeList();
      while (e != null) {
        String query;
        try {
          query = e.getQuery();
        } catch (com.quorvent.jie.JieException x) {
          query = "<none>";
        }
        out.append("-> ").append(e.getTarget()).append(" query=").append(query).append('\n');
        TeraResult r = e.getResult();
        if (r != null) {
          out.append(EditTests.walk(r));
          r.destroy(true);
        }
        TeraScanEdge next = e.getNext();
        e.destroy(true);
        e = next;
      }
      node.destroy(true);
    }
    return out.toString();
  }

  static String walkOrNone(TeraScanGraph graph) {
    String text = walk(graph);
    graph.destroy(true);
    return text;
  }

  static String viaJava(Check.Call call, TeraResult[] out) {
    try {
      call.run();
    } catch (com.quorvent.jie.JieException e) {
      return e.getMessage().endsWith(": No object returned") ? "FAIL" : e.getMessage();
    } catch (Throwable t) {
      return t.toString();
    }
    String text = EditTests.walk(out[0]);
    out[0].destroy(true);
    return text;
  }

  static int clamp(int n) {
    return n < 1 ? 1 : Math.min(n, 10000);
  }

  static TeraEval.Model anyModel(Random rng) {
    TeraEval.Model[] all = TeraEval.Model.values();
    return all[rng.nextInt(all.length)];
  }

  /** A text of known, misspelt and unknown words. */
  static String text(Random rng, String[] list, String alphabet) {
    int n = 1 + rng.nextInt(4);
    StringBuilder t = new StringBuilder();
    for (int i = 0; i < n; i++) {
      if (i > 0) {
        t.append(rng.nextInt(5) == 0 ? ", " : " ");
      }
      int kind = rng.nextInt(3);
      String w = list[rng.nextInt(list.length)];
      t.append(kind == 0 ? w : kind == 1 ? EditTests.misspell(rng, w, alphabet)
          : EditTests.word(rng, "xyz", 5));
    }
    return t.toString();
  }

  static File wordList(String name, String[] words, int base) throws IOException {
    File f = new File(dir, name);
    StringBuilder text = new StringBuilder();
    for (int i = 0; i < words.length; i++) {
      text.append(Integer.toString(i, base)).append('\t').append(words[i])
          .append(i % 3 == 0 ? "\r\n" : "\n");
    }
    Files.write(f.toPath(), text.toString().getBytes(StandardCharsets.UTF_8));
    return f;
  }

  /** The central oracle: every lookup through Java against the direct kernel call. */
  static void oracle() throws IOException {
    Random rng = new Random(178);
    TeraMap map = EditTests.map();
    int[] counts = new int[6];
    for (int round = 0; round < EditTests.ALPHABETS.length * 2; round++) {
      String alphabet = EditTests.ALPHABETS[round % EditTests.ALPHABETS.length];
      String[] list = EditTests.words(rng, alphabet, 15 + rng.nextInt(50));
      List<TeraAuto> indexes = new ArrayList<>();
      indexes.add(TeraAuto.fromStringArray(list, map, null, null));
      // The file build with random build bits (INWORD and ALLOW_WILD left to the kernel's own
      // tests), in base 10 or 16.
      int options = (rng.nextBoolean() ? 1 : 0) | (rng.nextBoolean() ? 4 : 0)
          | (rng.nextBoolean() ? 8 : 0) | (rng.nextBoolean() ? 32 : 0);
      int base = rng.nextBoolean() ? 10 : 16;
      TeraAuto fromFile = new TeraAuto(map);
      fromFile.make(wordList("list" + round, list, base).getPath(), null, map, base, options);
      indexes.add(fromFile);
      try (TeraIndex table = new TeraIndex()) {
        table.listMake(list, false, null);
        indexes.add(TeraAuto.fromTeraIndex(table, map, null, null));
      }
      for (int k = 0; k < indexes.size(); k++) {
        TeraAuto index = indexes.get(k);
        String where = "round " + round + " index " + k + " (" + alphabet + ", opt " + options
            + ")";
        for (int q = 0; q < 8; q++) {
          String w = list[rng.nextInt(list.length)];
          String ask = rng.nextBoolean() ? w : EditTests.misspell(rng, w, alphabet);
          int opt = rng.nextInt(2);
          TeraResult[] r = new TeraResult[1];
          Check.eq(where + ": exact " + ask + " " + opt, Direct.autoExact(index, ask, opt),
              viaJava(() -> r[0] = index.exact(ask, opt), r));
          String prefix = w.substring(0, rng.nextInt(w.length() + 1));
          int max = rng.nextInt(25);
          int strings = rng.nextInt(2);
          Check.eq(where + ": interval " + prefix + " " + max + " " + strings,
              Direct.autoInterval(index, prefix, opt, max, strings),
              viaJava(() -> r[0] = index.interval(prefix, opt, max, strings), r));
          int[] asks = {0, -3, 1, 2, 20, 20000};
          int n = asks[rng.nextInt(asks.length)];
          String from = rng.nextBoolean() ? w : prefix;
          Check.eq(where + ": complete " + from + " " + n,
              Direct.autoComplete(index, from, clamp(n)), index.complete(from, n));
          counts[0] += 3;
        }
        for (TeraEval.Algo mode : TeraEval.Algo.values()) {
          for (TeraEval.Model model : TeraEval.Model.values()) {
            String ask = EditTests.misspell(rng, list[rng.nextInt(list.length)], alphabet);
            int opt = rng.nextInt(4) == 0 ? 2 : 0;
            int minValue = rng.nextInt(3) == 0 ? 0 : rng.nextInt(200);
            int maxCands = 1 + rng.nextInt(40);
            int maxDist = rng.nextInt(3) == 0 ? 255 : rng.nextInt(120);
            int maxEdit = rng.nextInt(3);
            int penalty = rng.nextInt(20);
            TeraResult[] r = new TeraResult[1];
            String expected = Direct.autoRecall(index, ask, opt, mode.cEnum, model.cEnum,
                minValue, maxCands, maxDist, maxEdit, penalty);
            Check.eq(where + ": recall " + ask + " " + mode + " " + model, expected,
                viaJava(() -> r[0] = index.recall(ask, opt, mode, model, minValue, maxCands,
                    maxDist, maxEdit, penalty, null, null), r));
            counts[1] += expected.isEmpty() || expected.equals("FAIL") ? 0 : 1;
          }
        }
        for (int s = 0; s < 12; s++) {
          String t = text(rng, list, alphabet);
          int opt = rng.nextInt(4) == 0 ? 2 : 0;
          int minValue = rng.nextInt(200);
          int numCands = 1 + rng.nextInt(30);
          int maxDist = rng.nextInt(3) == 0 ? 255 : rng.nextInt(120);
          int maxEdit = rng.nextInt(3);
          TeraEval.Model model = rng.nextInt(3) == 0 ? null : anyModel(rng);
          String expected = Direct.autoScan(index, t, opt, minValue, numCands, maxDist, maxEdit,
              model == null ? 16 : model.cEnum);
          String actual;
          try {
            actual = walkOrNone(index.scan(t, opt, minValue, numCands, maxDist, maxEdit, model));
          } catch (com.quorvent.jie.JieException e) {
            actual = e.getMessage().equals("TeraAuto.scan: No object returned") ? "NONE"
                : e.getMessage();
          }
          Check.eq(where + ": scan '" + t + "' " + model, expected, actual);
          counts[2] += expected.contains("-> ") ? 1 : 0;
        }
        for (int d = 0; d < 10; d++) {
          String left = list[rng.nextInt(list.length)];
          String right = list[rng.nextInt(list.length)];
          String ask = rng.nextInt(3) == 0 ? EditTests.misspell(rng, left + right, alphabet)
              : left + right;
          int opt = rng.nextBoolean() ? 8 : 0;
          int minLeft = 1 + rng.nextInt(3);
          int minRight = 1 + rng.nextInt(3);
          TeraEval.Model model = rng.nextInt(3) == 0 ? null : anyModel(rng);
          int minValue = rng.nextInt(150);
          int maxCands = 1 + rng.nextInt(30);
          int maxDist = rng.nextInt(3) == 0 ? 255 : rng.nextInt(120);
          int maxEdit = rng.nextInt(3);
          TeraResult[] r = new TeraResult[1];
          String expected = Direct.autoDecompose(index, ask, opt, minLeft, minRight,
              model == null ? 10 : model.cEnum, minValue, maxCands, maxDist, maxEdit);
          Check.eq(where + ": decompose " + ask + " " + opt + " " + model, expected,
              viaJava(() -> r[0] = index.decompose(ask, opt, minLeft, minRight, model,
                  minValue, maxCands, maxDist, maxEdit), r));
          counts[3] += expected.contains(";") ? 1 : 0;
        }
      }
      for (TeraAuto index : indexes) {
        index.destroy(true);
      }
    }
    map.destroy(true);
    System.out.println("oracle: lookups " + counts[0] + ", recalls answered " + counts[1]
        + ", scans with edges " + counts[2] + ", decompositions found " + counts[3]);
    Check.yes("the oracle met answers of every kind",
        counts[1] > 100 && counts[2] > 20 && counts[3] > 10);
  }

  /** The Parts' cases of the automaton's natives, as rows. */
  static void cases() throws IOException {
    TeraMap map = EditTests.map();
    String[] list = {"berlin", "bern", "bremen", "sun", "sunflower", "flower"};
    TeraAuto auto = TeraAuto.fromStringArray(list, map, null, null);
    Check.throwsNpe("createInstance(null)", "map", () -> new TeraAuto((TeraMap) null));
    Check.eq("exact bern: one candidate", 1, count(auto.exact("bern", 0)));
    String interval = EditTests.walk(auto.interval("be", 0, 10, 1));
    Check.yes("interval be: berlin and bern with strings: " + interval,
        interval.contains("berlin") && interval.contains("bern]"));
    Check.eq("complete 0 asks for one", 1, auto.complete("sun", 0).length);
    Check.eq("complete -5 asks for one", 1, auto.complete("sun", -5).length);
    Check.eq("complete sun 20", new String[] {"sun", "sunflower"}, auto.complete("sun", 20));
    Check.eq("no completion: an empty array", new String[0], auto.complete("xyz", 5));
    Check.throwsNpe("complete null", "string", () -> auto.complete(null, 5));
    Check.eq("getInfos of a non-entry", new int[0], auto.getInfos("nope"));
    Check.eq("getInfos of bern", new int[] {1}, auto.getInfos("bern"));
    Check.throwsNpe("getInfos null", "string", () -> auto.getInfos(null));
    Check.throwsNpe("exact null", "string", () -> auto.exact(null, 0));
    Check.throwsNpe("interval null", "string", () -> auto.interval(null, 0, 1, 1));
    String found = EditTests.walk(auto.recall("brlin", 0, TeraEval.Algo.LEVENSHTEIN,
        TeraEval.Model.MAXIMUM, 0, 10, 255, 1, 0, null, null));
    Check.yes("recall brlin finds berlin: " + found, found.contains("berlin"));
    // The Part's order: the enums before the question.
    Check.throwsNpe("recall: mode first", "mode",
        () -> auto.recall(null, 0, null, null, 0, 10, 255, 1, 0, null, null));
    Check.throwsNpe("recall: then model", "model",
        () -> auto.recall(null, 0, TeraEval.Algo.EXACT, null, 0, 10, 255, 1, 0, null, null));
    Check.throwsNpe("recall: then question", "question", () -> auto.recall(null, 0,
        TeraEval.Algo.EXACT, TeraEval.Model.MAXIMUM, 0, 10, 255, 1, 0, null, null));
    try (TeraResult passed = new TeraResult(0, 10, 255, "brlin")) {
      TeraResult inner = auto.recall("ignored", 0, TeraEval.Algo.LEVENSHTEIN,
          TeraEval.Model.MAXIMUM, 0, 10, 255, 1, 0, passed, null);
      Check.yes("recall into a passed result: a second object", inner != passed);
      Check.eq("the passed result's query applies", "brlin", passed.getString());
      String filled = EditTests.walk(passed);
      Check.yes("the passed result filled: " + filled, filled.contains("berlin"));
      inner.destroy(true);
      Check.eq("the passed result lives on", filled, EditTests.walk(passed));
    }
    String parts = EditTests.walk(auto.decompose("sunflower", 0, 2, 2, null, 0, 10, 255, 1));
    Check.yes("decompose sunflower: sun;flower: " + parts, parts.contains("|sun;flower]"));
    String bern = EditTests.walk(auto.decompose("bernbremen", 8, 2, 2, TeraEval.Model.MAXIMUM,
        0, 10, 255, 1));
    Check.yes("decompose bernbremen unresolved: " + bern, bern.contains("|bern;bremen]"));
    Check.eq("decompose of nothing: an empty result", "",
        EditTests.walk(auto.decompose("", 0, 2, 2, null, 0, 10, 255, 1)));
    Check.throwsNpe("decompose null", "query",
        () -> auto.decompose(null, 0, 2, 2, null, 0, 10, 255, 1));
    Check.throwsRt("scan of nothing", "TeraAuto.scan: No object returned",
        () -> auto.scan("", 0, 0, 10, 255, 1, null));
    Check.throwsNpe("scan null", "text", () -> auto.scan(null, 0, 0, 10, 255, 1, null));
    Check.eq("scan with a null model scores REDUNDANT",
        Direct.autoScan(auto, "nach berlin fahren", 0, 0, 10, 255, 1, 16),
        walkOrNone(auto.scan("nach berlin fahren", 0, 0, 10, 255, 1, null)));
    Check.eq("decompose with a null model scores MAXIMUM",
        Direct.autoDecompose(auto, "sunflowr", 0, 2, 2, 10, 0, 10, 255, 1),
        EditTests.walk(auto.decompose("sunflowr", 0, 2, 2, null, 0, 10, 255, 1)));
    Check.throwsNpe("fromTeraIndex: tindex first", "tindex",
        () -> TeraAuto.fromTeraIndex(null, null, null, null));
    try (TeraIndex table = new TeraIndex()) {
      Check.throwsNpe("fromTeraIndex: then cfg", "cfg",
          () -> TeraAuto.fromTeraIndex(table, null, null, null));
    }
    Check.throwsNpe("fromStringArray null", "strings",
        () -> TeraAuto.fromStringArray(null, map, null, null));
    Check.throwsNpe("fromStringArray null cfg", "cfg",
        () -> TeraAuto.fromStringArray(list, null, null, null));
    Check.throwsNpe("fromStringArray null element", "strings[1]",
        () -> TeraAuto.fromStringArray(new String[] {"a", null}, map, null, null));
    Check.throwsNpe("make null file", "filename", () -> auto.make(null, null, map, 16, 0));
    TeraAuto aliased = TeraAuto.fromStringArray(list, map,
        new JieAlias[] {new JieAlias("berlin", "spree", (byte) 5)}, null);
    Check.eq("an alias string is an entry of its own", auto.getNumPaths() + 1,
        aliased.getNumPaths());
    String viaAlias = EditTests.walk(aliased.recall("spree", 0, TeraEval.Algo.EXACT,
        TeraEval.Model.MAXIMUM, 0, 10, 255, 0, 0, null, null));
    Check.yes("the alias finds its entry: " + viaAlias, viaAlias.contains("berlin"));
    aliased.destroy(true);
    List<String> entries = new ArrayList<>();
    for (int i = 1; i < auto.getNumPaths(); i++) {
      entries.add(auto.getEntry(i));
    }
    entries.sort(null);
    List<String> words = new ArrayList<>(List.of(list));
    words.sort(null);
    Check.eq("getEntry of every path after the root", words, entries);
    Check.throwsRt("getString without the id reverse", "TeraAuto.getString: No string returned",
        () -> auto.getString(1));
    try (TeraMap own = auto.getTeraMap()) {
      Check.eq("the index's own map", map.normalize("Bern", false), own.normalize("Bern", false));
    }
    Check.yes("getNumPaths of a build", auto.getNumPaths() > 0);
    Check.yes("getCapacity of a build", auto.getCapacity() > 0);
    // Round trips of the persisted natives.
    File saved = new File(dir, "auto.dump");
    auto.dump(saved.getPath(), null);
    try (TeraAuto read = TeraAuto.factory(saved.getPath());
        TeraAuto fromBytes = TeraAuto.fromBuffer(auto.toBuffer());
        TeraAuto loaded = new TeraAuto(map)) {
      loaded.load(saved.getPath(), 1);
      for (TeraAuto back : new TeraAuto[] {read, fromBytes, loaded}) {
        Check.eq("read back: completion", auto.complete("sun", 5), back.complete("sun", 5));
        Check.eq("read back: recall", Direct.autoRecall(auto, "bremn", 0, 1, 10, 0, 10, 255, 1,
            0), Direct.autoRecall(back, "bremn", 0, 1, 10, 0, 10, 255, 1, 0));
      }
    }
    auto.destroy(true);
    // 10,000 completions in one call: one local reference at a time, the texts all freed.
    String[] many = new String[12001];
    many[0] = "a";
    for (int i = 1; i < many.length; i++) many[i] = "a" + Integer.toString(i, 10);
    try (TeraAuto wide = TeraAuto.fromStringArray(many, map, null, null)) {
      String[] got = wide.complete("a", 20000);
      Check.eq("20000 asks for 10000", 10000, got.length);
      Check.eq("10000 completions as the kernel gives them", Direct.autoComplete(wide, "a",
          10000), got);
    }
    map.destroy(true);
  }

  static int count(TeraResult r) {
    int n = r.numCands();
    r.destroy(true);
    return n;
  }

  /** An index never built or loaded refuses every native that reads its automaton. */
  static void neverBuilt() {
    TeraMap map = EditTests.map();
    try (TeraAuto empty = new TeraAuto(map)) {
      Check.eq("never built: no paths", 0, empty.getNumPaths());
      Check.eq("never built: no capacity", 0, empty.getCapacity());
      String refused = ": The automaton was never built or loaded";
      Check.throwsRt("never built: complete", "TeraAuto.complete" + refused,
          () -> empty.complete("a", 5));
      Check.throwsRt("never built: print", "TeraAuto.print" + refused, () -> empty.print(null));
      Check.throwsRt("never built: getString", "TeraAuto.getString" + refused,
          () -> empty.getString(0));
      Check.throwsRt("never built: getInfos", "TeraAuto.getInfos" + refused,
          () -> empty.getInfos("a"));
      Check.throwsRt("never built: getEntry", "TeraAuto.getEntry" + refused,
          () -> empty.getEntry(0));
      Check.noPendingException("never built: exact answers empty",
          () -> Check.eq("never built: exact", 0, count(empty.exact("a", 0))));
    }
    map.destroy(true);
  }

  /** Graphs made from Java, graphs of a scan, detached edge lists and their lifetimes. */
  static void graphs() {
    try (TeraScanGraph g = new TeraScanGraph(false, true, false, false, true, "q", 50, 10, 255,
        -1)) {
      Check.yes("flags from the second and fifth booleans",
          g.hasCharPositions() && g.isArtificial() && !g.hasOriginalEdges()
          && !g.doesUseCollection() && !g.hasLiteralMatches());
      Check.eq("min value at least 128", 128, g.getMinValue());
      Check.eq("num cands", 10, g.getNumCands());
      Check.eq("max dist", 255, g.getMaxDist());
      Check.eq("query copied", "q", g.getQuery());
      Check.eq("no nodes", 0, g.getNumNodes());
      for (int i : new int[] {-1, 0, 1}) {
        Check.throwsRt("getNode " + i + " of an empty graph",
            "TeraScanGraph.getNode: No object returned", () -> g.getNode(i));
      }
    }
    try (TeraScanGraph g = new TeraScanGraph(true, false, true, true, false, "q", 200, 10, 255,
        7)) {
      Check.yes("the other flags", g.hasOriginalEdges() && g.doesUseCollection()
          && g.hasLiteralMatches() && !g.hasCharPositions() && !g.isArtificial());
      Check.eq("min value kept above 128", 200, g.getMinValue());
      Check.eq("default id", 7, g.getDefaultId());
    }
    Check.throwsNpe("a graph without query", "query",
        () -> new TeraScanGraph(false, false, false, false, false, null, 0, 1, 1, 0));
    TeraMap map = EditTests.map();
    TeraAuto auto = TeraAuto.fromStringArray(new String[] {"berlin", "bern", "nach", "fahren"},
        map, null, null);
    JieUtils.deleteCppGarbage();
    final int base = owned();
    final int baseLive = live();
    TeraScanGraph graph = auto.scan("nach berlin fahren", 0, 0, 10, 255, 1, null);
    Check.throwsRt("a scanned graph's default id", "TeraScanGraph.getDefaultId: Negative value "
        + "returned", graph::getDefaultId);
    Check.eq("the scanned text", "nach berlin fahren", graph.getQuery());
    TeraScanNode node = graph.getNode(1);
    TeraScanEdge first = node.getEdgeList();
    TeraScanEdge last = first;
    int edges = 1;
    for (TeraScanEdge next = last.getNext(); next != null; next = next.getNext()) {
      last = next;
      edges++;
    }
    Check.eq("the node's edge count", node.getNumEdges(), edges);
    TeraScanEdge end = last;
    Check.noPendingException("getNext after the last edge",
        () -> Check.eq("no next", null, end.getNext()));
    TeraResult result = first.getResult();
    Check.yes("an edge result of berlin", EditTests.walk(result).contains("berlin"));
    com.quorvent.jie.TeraCandGroup group = result.getFirstGroup();
    // The list leaves the node: what was taken from it before is refused.
    TeraScanEdge detached = node.detachEdgeList();
    Check.yes("the detached list's head", detached != null);
    Check.eq("the node has no edges left", 0, node.getNumEdges());
    Check.eq("the node's list is empty", null, node.getEdgeList());
    Check.noPendingException("a second detach",
        () -> Check.eq("a second detach gives null", null, node.detachEdgeList()));
    Check.throwsRt("an edge taken before the detach", STALE, first::getTarget);
    Check.throwsRt("its next edge", STALE, end::getNext);
    Check.throwsRt("its result", STALE, result::numCands);
    Check.throwsRt("its result's group", STALE, group::getValue);
    int target = detached.getTarget();
    Check.yes("the detached head answers", target > 1);
    int chain = 1;
    for (TeraScanEdge e = detached.getNext(); e != null; e = e.getNext()) {
      chain++;
      e.destroy(true);
    }
    Check.eq("the detached chain is the whole list", edges, chain);
    // The graph object first: the node still reads, the detached list still walks.
    graph.destroy(true);
    Check.eq("the node after its graph object", 0, node.getNumEdges());
    TeraResult kept = detached.getResult();
    Check.yes("the detached result after the graph object",
        EditTests.walk(kept).contains("berlin"));
    kept.destroy(true);
    for (com.quorvent.jie.JieObject o : new com.quorvent.jie.JieObject[] {group, result, first,
        end, node}) {
      o.destroy(true);
    }
    detached.destroy(true);
    JieUtils.deleteCppGarbage();
    Check.eq("graph, node, edges and detached list all gone", base, owned());
    Check.eq("no wrapper left", baseLive, live());
    // A detached list freed whole many times over: no owned object and no growth left.
    for (int round = 0; round < 200; round++) {
      TeraScanGraph g = auto.scan("nach berlin fahren bern", 0, 0, 10, 255, 1, null);
      for (int i = 0; i < g.getNumNodes(); i++) {
        try (TeraScanNode n = g.getNode(i); TeraScanEdge head = n.detachEdgeList()) {
          if (head != null && round % 2 == 0) {
            head.getNext();
          }
        }
      }
      g.destroy(round % 3 == 0);
    }
    JieUtils.deleteCppGarbage();
    Check.eq("detached lists freed", base, owned());
    // Results and graphs keep their index: the index object goes first.
    TeraAuto other = TeraAuto.fromStringArray(new String[] {"berlin", "bern"}, map, null, null);
    TeraResult r = other.recall("brlin", 0, TeraEval.Algo.LEVENSHTEIN, TeraEval.Model.MAXIMUM,
        0, 10, 255, 1, 0, null, null);
    TeraScanGraph g = other.scan("berlin", 0, 0, 10, 255, 1, null);
    String before = EditTests.walk(r);
    String graphBefore = walk(g);
    other.destroy(true);
    JieUtils.deleteCppGarbage();
    Check.eq("a result after its index object", before, EditTests.walk(r));
    Check.eq("a graph after its index object", graphBefore, walk(g));
    r.destroy(true);
    g.destroy(true);
    JieUtils.deleteCppGarbage();
    Check.eq("the index gone with its last result", base, owned());
    auto.destroy(true);
    map.destroy(true);
  }

  public static void main(String[] args) throws IOException {
    dir = Files.createTempDirectory("jie_auto").toFile();
    try {
      cases();
      neverBuilt();
      graphs();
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
