package com.quorvent.jie.check;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.quorvent.jie.AceReporter;
import com.quorvent.jie.DastBase;
import com.quorvent.jie.DastResult;
import com.quorvent.jie.DastSession;
import com.quorvent.jie.DastStatus;
import com.quorvent.jie.DastSuggestion;
import com.quorvent.jie.JieStaleObjectException;
import com.quorvent.jie.JieUtils;
import com.quorvent.jie.TeraCand;
import com.quorvent.jie.TeraCandGroup;
import com.quorvent.jie.TeraEdit;
import com.quorvent.jie.TeraEval;
import com.quorvent.jie.TeraMap;
import com.quorvent.jie.TeraResult;
import java.io.File;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Random;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

/**
 * What a program forgets to close: walk objects (groups, candidates, suggestions, status
 * entries) hold their result reachable but not alive, so closing the result frees it and the
 * walk goes stale; objects left unreachable are released by the Cleaner. Run with a small heap,
 * so that the collector, and with it the Cleaner, runs often.
 */
class WalkReleaseTest {
  private static final int RECALLS = Integer.getInteger("pljava.recalls", 1_000_000);
  private static TeraMap map;
  private static TeraEdit edit;
  private static String[] words;

  @BeforeAll
  static void fixtures() {
    map = EditTests.map();
    Random rng = new Random(31);
    words = new String[300];
    for (int i = 0; i < words.length; i++) words[i] = SessionTests.word(rng, 2 + rng.nextInt(3));
    edit = TeraEdit.fromStringArray(words, map, null, null);
  }

  @AfterAll
  static void release() {
    edit.close();
    map.close();
  }

  static TeraResult recall(String question) {
    return edit.recall(question, 0, TeraEval.Algo.LEVENSHTEIN, TeraEval.Model.MAXIMUM, 0, 10, 0,
                       0, 30, 0, null, null);
  }

  /** The resident set of the process, in KiB. */
  static long residentKiB() throws IOException {
    for (String line : Files.readAllLines(Path.of("/proc/self/status"))) {
      if (line.startsWith("VmRSS:")) return Long.parseLong(line.replaceAll("[^0-9]", ""));
    }
    throw new AssertionError("no VmRSS in /proc/self/status");
  }

  /** Recalls with a walk whose objects are never closed; the result is. */
  static int recallsLeavingWalksOpen(Random rng, int count) {
    int seen = 0;
    for (int i = 0; i < count; i++) {
      try (TeraResult r = recall(words[rng.nextInt(words.length)] + "e")) {
        TeraCandGroup g = r.getFirstGroup();
        if (g == null) continue;
        TeraCand c = g.getFirstCand();
        if (c != null && c.represent() != null) seen++;
      }
    }
    return seen;
  }

  /**
   * Collects until the wrappers alive come down to `expected`, or gives up after 120 s (a hang
   * guard: a loaded two-core machine needs a few seconds).
   */
  static int awaitLive(int expected) throws InterruptedException {
    long end = System.nanoTime() + 120_000_000_000L;
    int live = EditTests.live();
    while (live > expected && System.nanoTime() < end) {
      System.gc();
      Thread.sleep(20);
      JieUtils.deleteCppGarbage();
      live = EditTests.live();
    }
    return live;
  }

  @Test
  void walksLeftOpenKeepTheResidentSetFlat() throws Exception {
    Random rng = new Random(199);
    // Warmed up first: the heap, the allocator's arenas and the wrapper slots reach their size.
    assertTrue(recallsLeavingWalksOpen(rng, Math.min(RECALLS, 50_000)) > 0, "the walks found");
    System.gc();
    long before = residentKiB();
    assertTrue(recallsLeavingWalksOpen(rng, RECALLS) > 0);
    System.gc();
    long grown = residentKiB() - before;
    // A walk that held its result kept about 3 KiB a recall: a million of them over 3 GiB.
    assertTrue(grown < 64 * 1024, "the resident set grew by " + grown + " KiB over " + RECALLS
                                      + " recalls");
  }

  /**
   * Recalls whose results and walks are all forgotten, in a heap so large that the collector
   * would not run on its own for them (-Dpljava.forgotten gives their number, the run's own -Xmx
   * the heap; 0 skips): the native memory they hold stays bounded, as the Cleaner gets to run.
   */
  @Test
  void forgottenRecallsKeepTheResidentSetBounded() throws Exception {
    int count = Integer.getInteger("pljava.forgotten", 0);
    if (count == 0) return;
    Random rng = new Random(77);
    for (int i = 0; i < 20_000; i++) recall(words[rng.nextInt(words.length)] + "e");
    System.gc();
    long before = residentKiB();
    int seen = 0;
    for (int i = 0; i < count; i++) {
      TeraCandGroup g = recall(words[rng.nextInt(words.length)] + "e").getFirstGroup();
      if (g != null && g.getFirstCand() != null) seen++;
    }
    long grown = residentKiB() - before;
    assertTrue(seen > 0, "the recalls found");
    // Held until the collector ran, each recall kept some 6 KiB: 300,000 of them near 2 GiB.
    assertTrue(grown < 320 * 1024, "the resident set grew by " + grown + " KiB over " + count
                                       + " forgotten recalls");
  }

  @Test
  void aClosedResultLeavesItsWalkStale() {
    TeraResult r = recall(words[7] + "e");
    TeraCandGroup g = r.getFirstGroup();
    assertNotNull(g);
    TeraCand c = g.getFirstCand();
    assertNotNull(c);
    int cands = g.getNumCands();
    assertTrue(cands >= 1);
    r.close();
    assertThrows(JieStaleObjectException.class, g::getNumCands);
    assertThrows(JieStaleObjectException.class, g::getNext);
    assertThrows(JieStaleObjectException.class, c::represent);
    assertThrows(JieStaleObjectException.class, c::getNext);
    g.close();
    c.close();
  }

  @Test
  void aWalkKeepsItsUnreachableResultReachable() throws Exception {
    TeraCandGroup g = recall(words[11] + "e").getFirstGroup();
    assertNotNull(g);
    String first = g.getFirstCand().represent();
    int cands = g.getNumCands();
    for (int i = 0; i < 5; i++) {
      System.gc();
      Thread.sleep(20);
    }
    assertEquals(cands, g.getNumCands(), "the result went while its group was in use");
    assertEquals(first, g.getFirstCand().represent());
  }

  @Test
  void forgottenObjectsAreReleased() throws Exception {
    int live = awaitLive(EditTests.live());
    int owned = EditTests.owned();
    Random rng = new Random(5);
    for (int i = 0; i < 2_000; i++) {
      TeraResult r = recall(words[rng.nextInt(words.length)] + "a");
      TeraCandGroup g = r.getFirstGroup();
      if (g != null) g.getFirstCand();
    }
    assertTrue(EditTests.live() > live, "the forgotten objects are alive before a collection");
    assertEquals(live, awaitLive(live), "every forgotten wrapper is released");
    assertEquals(owned, EditTests.owned(), "every forgotten result is deleted");
  }

  @Test
  void aClosedSessionResultLeavesItsSuggestionsAndStatusesStale() throws Exception {
    File dir = Files.createTempDirectory("jie_walk").toFile();
    SessionTests.dir = dir;
    MapTests.Lines lines = new MapTests.Lines();
    try (AceReporter rep = AceReporter.factory(lines, false);
        DastBase base = SessionTests.base(map, rep);
        DastSession s = new DastSession(base)) {
      assertEquals(0, s.configSession(SessionTests.TEMPLATE, null));
      String[] rec = SessionTests.records.get(3);
      DastResult r = s.search(new String[] {rec[0], rec[1]},
                              new DastSession.Mode[] {DastSession.Mode.APPROX,
                                                      DastSession.Mode.APPROX},
                              false);
      assertNotNull(r);
      assertTrue(r.getNumSuggs() >= 1);
      DastSuggestion sugg = r.getSugg(0);
      DastStatus status = r.getFieldStatus(0);
      assertNotNull(sugg);
      assertNotNull(status);
      int record = sugg.getRecordId();
      assertTrue(record >= 0);
      status.getStatus();
      r.close();
      assertThrows(JieStaleObjectException.class, sugg::getRecordId);
      assertThrows(JieStaleObjectException.class, status::getStatus);
      sugg.close();
      status.close();
    } finally {
      BaseTests.deleteAll(dir);
    }
  }
}
