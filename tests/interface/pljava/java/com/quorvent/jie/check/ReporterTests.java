package com.quorvent.jie.check;

import com.quorvent.jie.AceReporter;
import com.quorvent.jie.TeraMap;
import java.util.ArrayList;
import java.util.List;

/**
 * Reporters from Java: the plain, the discarding and the Java reporter, the process-wide
 * settings, the parking list of targets, and reports from other Java threads and from kernel
 * workers.
 */
public final class ReporterTests {
  private ReporterTests() {}

  static final String ANNOUNCE = "Initializing JieReporter, pointer: ";

  /** A target whose print throws on every second line. */
  public static final class Throwing {
    final List<String> lines = new ArrayList<>();

    /** @param line one line */
    public void print(String line) {
      lines.add(line);
      if (lines.size() % 2 == 0) throw new IllegalStateException("target refuses " + line);
    }
  }

  /** A target without print(String). */
  public static final class Mute {
    /** @param line one line */
    public void say(String line) {}
  }

  static List<String> after(MapTests.Lines lines) {
    return new ArrayList<>(lines.lines.subList(1, lines.lines.size()));
  }

  static void javaReporter() {
    MapTests.Lines lines = new MapTests.Lines();
    AceReporter reporter = AceReporter.factory(lines, false);
    Check.yes("the announcement comes first", lines.lines.size() == 1
        && lines.lines.get(0).startsWith(ANNOUNCE));
    Check.yes("it shows a number, not an address",
        lines.lines.get(0).substring(ANNOUNCE.length()).matches("[0-9]+"));
    TeraMap map = MapTests.lowerMap();
    Check.eq("map.print through the reporter", 0, map.print(reporter));
    Check.eq("map.print's lines reach the target", Direct.print(map), String.join("", after(lines)));
    Check.eq("print into a Java target gives 0", 0, reporter.print("abc"));
    Check.eq("... and the target has the text", "abc", lines.lines.get(lines.lines.size() - 1));
    reporter.setAsDefault();
    lines.lines.clear();
    Check.eq("events from two kernel workers", 2, Direct.reportFromWorker("warn"));
    java.util.Collections.sort(lines.lines);
    Check.eq("an event arrives as its text alone", List.of("warn 0\n", "warn 1\n"), lines.lines);
    lines.lines.clear();
    Check.eq("lines from three kernel workers and the caller", 4,
        Direct.printFromNativeThread(reporter, "worker"));
    java.util.Collections.sort(lines.lines);
    Check.eq("... all arrive", List.of("worker 0\n", "worker 1\n", "worker 2\n", "worker 3\n"),
        lines.lines);
    lines.lines.clear();
    Thread other = new Thread(() -> reporter.print("from another thread"));
    other.start();
    try {
      other.join();
    } catch (InterruptedException e) {
      Check.fail("join", e.toString());
    }
    Check.eq("a line from another Java thread", List.of("from another thread"), lines.lines);
    Check.yes("the reporter is the default", Direct.isDefault(reporter));
    reporter.destroy(true);
    Check.eq("destroying the default puts the VM's logger back: the line goes there", 4,
        AceReporter.getDefaultReporter().print("gone"));
    map.destroy(true);

    MapTests.Lines stamped = new MapTests.Lines();
    try (AceReporter withStamps = AceReporter.factory(stamped, true)) {
      withStamps.print("abc");
      String line = stamped.lines.get(stamped.lines.size() - 1);
      Check.yes("a time-stamped line: " + line,
          line.matches("INFO \\[\\d\\d/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d\\] abc"));
    }
    Check.throwsRt("a target without print(String)",
        "The reporter object has no method void print(String)",
        () -> AceReporter.factory(new Mute(), false));

    Throwing throwing = new Throwing();
    try (AceReporter refusing = AceReporter.factory(throwing, false)) {
      TeraMap two = MapTests.lowerMap();
      Check.noPendingException("a throwing target: the kernel call goes on",
          () -> Check.eq("print's answer", 0, two.print(refusing)));
      int before = throwing.lines.size();
      refusing.print("next");
      Check.eq("the next report still arrives", before + 1, throwing.lines.size());
      two.destroy(true);
    }
    AceReporter.cleanGlobalRef();
  }

  static void plainReporters() {
    try (AceReporter plain = new AceReporter(0)) {
      Check.eq("a plain reporter prints the text", 3, plain.print("abc"));
      Check.throwsNpe("print(null)", "string", () -> plain.print(null));
    }
    try (AceReporter stamps = new AceReporter(1)) {
      Check.eq("with time stamps the prefix is printed too", 3 + 29, stamps.print("abc"));
    }
    AceReporter gone = new AceReporter(0);
    gone.destroy(true);
    Check.eq("print on a destroyed reporter", 0, gone.print("abc"));
    try (AceReporter none = AceReporter.getNullReporter()) {
      Check.eq("the null reporter discards", 0, none.print("abc"));
    }
    // The process starts with the standard-output reporter as its default; a destroyed
    // reporter made the default clears it.
    Check.eq("setAsDefault on a destroyed reporter", 0, gone.setAsDefault());
    Check.eq("no default: prints are discarded", 0, AceReporter.getDefaultReporter().print("x"));
    AceReporter fallback = AceReporter.getDefaultReporter();
    fallback.destroy(true);
    Check.eq("destroying the default's Java object leaves it", 0,
        AceReporter.getDefaultReporter().print("x"));

    try (AceReporter chosen = AceReporter.getNullReporter()) {
      chosen.setAsDefault();
      Check.yes("setAsDefault", Direct.isDefault(chosen));
      Check.eq("setAsDefault on a destroyed reporter", 0, gone.setAsDefault());
      Check.yes("... clears the default", !Direct.isDefault(chosen));
    }
  }

  static void settings() {
    Check.noPendingException("setNumConfOptLimit(-1)",
        () -> Check.eq("returns -1", -1, AceReporter.setNumConfOptLimit(-1)));
    Check.eq("getNumConfOptLimit", -1, AceReporter.getNumConfOptLimit());
    Check.eq("setNumConfOptLimit(5)", 5, AceReporter.setNumConfOptLimit(5));
    Check.eq("getNumConfOptLimit 5", 5, AceReporter.getNumConfOptLimit());
    AceReporter.setNumConfOptLimit(-1);
    Check.throwsRt("setProgress(-1)", "AceReporter.setProgress: Negative value returned",
        () -> AceReporter.setProgress(-1));
    Check.eq("setProgress(1)", 1, AceReporter.setProgress(1));
  }

  static void parking() {
    AceReporter.cleanGlobalRef();
    Check.eq("nothing parked", 0, AceReporter.cleanGlobalRef());
    for (int i = 0; i < 3; i++) AceReporter.factory(new MapTests.Lines(), false).destroy(true);
    Check.eq("three targets parked", 3, AceReporter.cleanGlobalRef());
    Check.eq("then none", 0, AceReporter.cleanGlobalRef());
    for (int i = 0; i < 1005; i++) AceReporter.factory(new MapTests.Lines(), false).destroy(true);
    Check.eq("the list holds 1000; the rest are deleted at once", 1000, Direct.parked());
    Check.eq("cleanGlobalRef empties it", 1000, AceReporter.cleanGlobalRef());
    AceReporter withoutTarget = AceReporter.factory(null, false);
    Check.eq("a reporter without target prints nothing", 0, withoutTarget.print("x"));
    withoutTarget.destroy(true);
    Check.eq("its null reference is parked too", 1, AceReporter.cleanGlobalRef());
  }

  public static void main(String[] args) {
    plainReporters();
    settings();
    javaReporter();
    parking();
    Check.finish();
  }
}
