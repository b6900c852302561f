package com.quorvent.jie.check;

import com.quorvent.jie.AceReporter;
import com.quorvent.jie.DastBase;
import com.quorvent.jie.DastSession;
import com.quorvent.jie.JieException;
import com.quorvent.jie.TeraEdit;
import com.quorvent.jie.TeraEval;
import com.quorvent.jie.TeraMap;
import com.quorvent.jie.TeraResult;
import java.io.File;
import java.io.PrintStream;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.List;
import java.util.logging.Handler;
import java.util.logging.LogRecord;
import java.util.logging.Logger;

/**
 * The kernel's output reaches Java, never the process's standard output or error: run with
 * both captured at the descriptor (quiet_test.cmake), which must stay empty. The program
 * itself writes only when a check fails. With no reporter of the program's own, the lines go to
 * the System.Logger "com.quorvent.jie" (captured here, the console handlers removed), and so
 * does an exception that a native could hand to no caller (a reporter's print that raises).
 */
public final class Quiet {
  private static final List<String> logged = new ArrayList<>();
  private static final List<String> failures = new ArrayList<>();

  private Quiet() {}

  static void yes(String what, boolean ok) {
    if (!ok) failures.add(what + "; logged: " + logged);
  }

  static boolean loggedContains(String text) {
    synchronized (logged) {
      for (String line : logged) if (line.contains(text)) return true;
      return false;
    }
  }

  public static void main(String[] args) throws Exception {
    Logger root = Logger.getLogger("");
    for (Handler h : root.getHandlers()) root.removeHandler(h);
    // Every level: a listing and a plain print are the kernel's chatter, logged at DEBUG.
    Logger face = Logger.getLogger("com.quorvent.jie");
    face.setLevel(java.util.logging.Level.ALL);
    face.addHandler(new Handler() {
      @Override
      public void publish(LogRecord r) {
        synchronized (logged) {
          logged.add(r.getMessage() + (r.getThrown() == null ? "" : " " + r.getThrown()));
        }
      }

      @Override
      public void flush() {}

      @Override
      public void close() {}
    });
    // Java's own streams are set aside: what reaches the descriptors now is native.
    PrintStream out = System.out;
    PrintStream err = System.err;
    System.setOut(new PrintStream(PrintStream.nullOutputStream()));
    System.setErr(new PrintStream(PrintStream.nullOutputStream()));
    try {
      run();
    } finally {
      System.setOut(out);
      System.setErr(err);
    }
    if (!failures.isEmpty()) {
      for (String f : failures) err.println("FAILED: " + f);
      System.exit(1);
    }
  }

  /** A reporter whose print always raises. */
  public static final class Raising {
    /** @param line one line */
    public void print(String line) {
      throw new IllegalStateException("print refused: " + line.strip());
    }
  }

  static void run() throws Exception {
    // The process log of the library's OS layer echoes nowhere unless a program asks.
    Direct.processLogLine("process log line");
    // A reporter's print that raises, called by the kernel mid-call: the exception goes to the
    // logger with its stack trace, and the call it came from goes on as if printed.
    try (AceReporter raising = AceReporter.factory(new Raising(), false)) {
      raising.print("direct line\n");
      yes("a raising print reaches the logger",
          loggedContains("IllegalStateException: print refused: direct line"));
      raising.setAsDefault();
      yes("the kernel call goes on past a raising print",
          TeraEval.getEnumMode("raisemode") == 1);
      yes("a raising print under a kernel call reaches the logger",
          loggedContains("print refused: ") && loggedContains("raisemode"));
    }
    try (TeraMap map = EditTests.map()) {
      String[] words = {"schmidt", "schneider", "fischer", "weber", "meyer"};
      try (TeraEdit edit = TeraEdit.fromStringArray(words, map, null, null)) {
        try (TeraResult r = edit.recall("schmitt", 0, TeraEval.Algo.LEVENSHTEIN,
                 TeraEval.Model.MAXIMUM, 0, 10, 0, 0, 30, 0, null, null)) {
          yes("a result prints", r.print() >= 0);
          yes("the listing reaches the logger", loggedContains("schmitt"));
        }
        yes("statistics answer", edit.stats() >= 0);
      }
      // A warning of the kernel on the default reporter.
      TeraEval.getEnumMode("nomode");
      yes("a kernel warning reaches the logger", loggedContains("nomode"));
      // A reporter made without a Java target writes to the logger too.
      try (AceReporter plain = new AceReporter(0)) {
        plain.print("plain line\n");
      }
      yes("a plain reporter's line reaches the logger", loggedContains("plain line"));
      // A default of the program's own takes the lines; once it is gone they go to the logger.
      List<String> own = new ArrayList<>();
      MapTests.Lines lines = new MapTests.Lines();
      try (AceReporter mine = AceReporter.factory(lines, false)) {
        mine.setAsDefault();
        TeraEval.getEnumMode("othermode");
        own.addAll(lines.lines);
      }
      yes("the program's default reporter takes the warning",
          String.join("", own).contains("othermode") && !loggedContains("othermode"));
      TeraEval.getEnumMode("thirdmode");
      yes("after it the logger takes the lines again", loggedContains("thirdmode"));
      // A refusal of a session: its reason reaches the logger, the exception says it too.
      File dir = Files.createTempDirectory("jie_quiet").toFile();
      SessionTests.dir = dir;
      try (AceReporter rep = AceReporter.factory(lines, false);
          DastBase base = SessionTests.base(map, rep);
          DastSession s = new DastSession(base)) {
        yes("the session is configured", s.configSession(SessionTests.TEMPLATE, null) == 0);
        try {
          s.getFieldProperties("NOSUCH");
          yes("an unknown field is refused", false);
        } catch (JieException e) {
          yes("the refusal is an exception", e.getMessage() != null);
        }
      } finally {
        BaseTests.deleteAll(dir);
      }
    }
  }
}
