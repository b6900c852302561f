package com.quorvent.jie.check;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.quorvent.jie.AceReporter;
import com.quorvent.jie.DastBase;
import com.quorvent.jie.DastResult;
import com.quorvent.jie.DastSession;
import com.quorvent.jie.TeraEdit;
import com.quorvent.jie.TeraEval;
import com.quorvent.jie.TeraMap;
import com.quorvent.jie.TeraResult;
import java.io.File;
import java.nio.file.Files;
import java.util.Random;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.atomic.AtomicReference;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

/**
 * An object closed while a native works on it: from another thread at a seeded moment, or from
 * the callback the native is running. The call either finishes on the object it started with
 * or, begun after the close, raises IllegalStateException ("TeraMap is closed"); nothing else,
 * and the kernel object goes once the last call ends (the wrapper count comes back).
 */
class CloseRaceTest {
  private static final int RACES = Integer.getInteger("pljava.races", 10_000);
  private static TeraMap map;
  private static String[] words;

  @BeforeAll
  static void fixtures() {
    map = EditTests.map();
    Random rng = new Random(5);
    words = new String[300];
    for (int i = 0; i < words.length; i++) words[i] = SessionTests.word(rng, 2 + rng.nextInt(3));
  }

  @AfterAll
  static void release() {
    map.close();
  }

  /** Whether `e` is the refusal of a call on a closed object. */
  static boolean saysClosed(IllegalStateException e) {
    return e.getMessage() != null && e.getMessage().matches("[A-Za-z]+ is closed");
  }

  /** Runs `use` on one thread and `close` on another, `close` after a seeded spin. */
  static void race(Random rng, Runnable use, Runnable close) throws InterruptedException {
    CountDownLatch start = new CountDownLatch(1);
    AtomicReference<Throwable> failed = new AtomicReference<>();
    int spin = rng.nextInt(2000);
    Thread user = new Thread(() -> {
      try {
        start.await();
        use.run();
      } catch (IllegalStateException e) {
        if (!saysClosed(e)) failed.set(e);
      } catch (Throwable e) {
        failed.set(e);
      }
    });
    user.start();
    start.countDown();
    for (int i = 0; i < spin; i++) Thread.onSpinWait();
    close.run();
    user.join();
    if (failed.get() != null) throw new AssertionError("the racing call", failed.get());
  }

  @Test
  void closeAgainstRecall() throws Exception {
    int live = EditTests.live();
    Random rng = new Random(199);
    for (int i = 0; i < RACES; i++) {
      TeraEdit edit = TeraEdit.fromStringArray(words, map, null, null);
      String question = words[rng.nextInt(words.length)] + "x";
      race(rng, () -> {
        for (int k = 0; k < 4; k++) {
          try (TeraResult r = edit.recall(question, 0, TeraEval.Algo.LEVENSHTEIN,
                   TeraEval.Model.MAXIMUM, 0, 10, 0, 0, 30, 0, null, null)) {
            try (com.quorvent.jie.TeraCandGroup g = r.getFirstGroup()) {
              assertTrue(g == null || g.getNumCands() >= 0);
            }
          }
        }
      }, () -> edit.destroy(rng.nextBoolean()));
    }
    com.quorvent.jie.JieUtils.deleteCppGarbage();
    assertEquals(live, EditTests.live(), "every wrapper is released");
  }

  @Test
  void closeAgainstSearch() throws Exception {
    File dir = Files.createTempDirectory("jie_race").toFile();
    SessionTests.dir = dir;
    MapTests.Lines lines = new MapTests.Lines();
    try (AceReporter rep = AceReporter.factory(lines, false);
        DastBase base = SessionTests.base(map, rep)) {
      Random rng = new Random(1990);
      for (int i = 0; i < RACES / 10; i++) {
        DastSession s = new DastSession(base);
        assertEquals(0, s.configSession(SessionTests.TEMPLATE, null));
        String[] rec = SessionTests.records.get(rng.nextInt(SessionTests.records.size()));
        String[] qs = {rec[0] + "x", rec[1]};
        DastSession.Mode[] approx = {DastSession.Mode.APPROX, DastSession.Mode.APPROX};
        race(rng, () -> {
          for (int k = 0; k < 3; k++) {
            try (DastResult r = s.search(qs, approx, false)) {
              assertTrue(r == null || r.getNumSuggs() >= 0);
            }
          }
        }, () -> s.destroy(rng.nextBoolean()));
      }
    } finally {
      BaseTests.deleteAll(dir);
    }
  }

  /** The reporter's Java side closes the very reporter whose print is running. */
  public static final class Closing {
    AceReporter self;
    int lines;

    /** @param line one line */
    public void print(String line) {
      lines++;
      self.close();
    }
  }

  @Test
  void closeFromTheCallbackAndAgainstPrint() throws Exception {
    Closing closing = new Closing();
    closing.self = AceReporter.factory(closing, false);
    closing.self.print("first line\n");
    assertTrue(closing.lines >= 1, "the callback ran");
    assertTrue(!closing.self.isBound(), "the callback's close took effect");

    Random rng = new Random(2);
    MapTests.Lines lines = new MapTests.Lines();
    for (int i = 0; i < RACES; i++) {
      AceReporter rep = AceReporter.factory(lines, false);
      race(rng, () -> {
        for (int k = 0; k < 4; k++) rep.print("line " + k + "\n");
      }, () -> rep.destroy(rng.nextBoolean()));
    }
  }
}
