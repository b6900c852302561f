package com.quorvent.jie.check;

import com.quorvent.jie.AceReporter;
import com.quorvent.jie.DastBase;
import com.quorvent.jie.JieAlias;
import com.quorvent.jie.TeraMap;
import java.io.File;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;

/**
 * Record bases from Java: declared, typed, configured, built from a data file with their access
 * structures, saved and brought back four ways, each copy answering every field's lookups as
 * the built base does through the kernel's own fields; the cases of the natives, and option
 * texts that caller strings cannot extend.
 */
public final class BaseTests {
  private BaseTests() {}

  private static final String[] NAMES = {"name", "city", "zip"};
  private static final String[] QUERIES = {"meier", "maier", "bonn", "koln", "53111", "schmid"};
  private static final String TYPE = "ADVANCED|OPTIMIZED|FULL|INDEXED";
  private static File dir;

  static File tsv() throws IOException {
    File file = new File(dir, "people.tsv");
    String text = "name\tcity\tzip\n"
        + "meier\tbonn\t53111\n"
        + "schmidt\tkoeln\t50667\n"
        + "mayer\tbonn\t53113\n"
        + "schmid\tberlin\t10115\n"
        + "huber\tmuenchen\t80331\n";
    Files.write(file.toPath(), text.getBytes(StandardCharsets.UTF_8));
    return file;
  }

  /** A base of the three fields, typed and configured, over `sub` of the directory. */
  static DastBase configured(String sub, MapTests.Lines lines, AceReporter rep, TeraMap map) {
    File access = new File(dir, sub);
    access.mkdirs();
    DastBase base = new DastBase("v1", NAMES, access.getPath());
    for (String field : NAMES) {
      JieAlias[] aliases = field.equals("name")
          ? new JieAlias[] {new JieAlias("meier", "meyer", (byte) 10)} : null;
      Check.eq("assignInternal " + field, 0, base.assignInternal(field, TYPE, aliases, null, rep));
    }
    Check.eq("configureTerm name", 0, base.configureTerm("name", map));
    Check.eq("configurePhrase city", 1, base.configurePhrase("city", map, "-", null));
    Check.eq("configureInteger zip", 2, base.configureInteger("zip"));
    return base;
  }

  static void endToEnd() throws IOException {
    File data = tsv();
    MapTests.Lines lines = new MapTests.Lines();
    try (TeraMap map = EditTests.map();
        AceReporter rep = AceReporter.factory(lines, false);
        DastBase base = configured("built", lines, rep, map)) {
      Check.eq("make", 0, base.make(data.getPath(), "NONE", rep));
      Check.eq("makeAllAccess", 0, base.makeAllAccess(rep));
      String built = Direct.baseLookups(base, QUERIES);
      // The header line is the base's first record, as the kernel's build counts lines.
      Check.yes("the built base finds meier: " + built, built.contains("'meier' 2: 2=255"));
      Check.eq("numRecords as the kernel counts", "records " + base.numRecords(),
          built.substring(0, built.indexOf('\n')));
      File file = new File(dir, "people.base");
      Check.eq("dump", 0, base.dump(file.getPath(), null));
      for (DastBase.Memory mode : new DastBase.Memory[] {DastBase.Memory.LOADED,
          DastBase.Memory.MAPPED}) {
        try (DastBase loaded = new DastBase("v1", NAMES, new File(dir, "built").getPath())) {
          Check.eq("load " + mode, 0, loaded.load(file.getPath(), mode));
          Check.eq("numRecords after load " + mode, base.numRecords(), loaded.numRecords());
          Check.eq("lookups after load " + mode, built, Direct.baseLookups(loaded, QUERIES));
        }
      }
      accessFiles(base, file, built);
      try (DastBase copy = DastBase.fromBuffer(base.toBuffer())) {
        Check.eq("numRecords through a byte array", base.numRecords(), copy.numRecords());
        Check.eq("lookups through a byte array", built, Direct.baseLookups(copy, QUERIES));
      }
    }
  }

  /**
   * Access files the kernel wrote, loaded field by field into a loaded base: every lookup as
   * the built base answers. A file of another field is refused and leaves the field without
   * its structure, which its own file brings back; a missing file and an unknown field are
   * refused.
   */
  static void accessFiles(DastBase base, File file, String built) {
    String[] paths = new String[NAMES.length];
    for (int f = 0; f < NAMES.length; f++) {
      paths[f] = new File(dir, "field" + f + ".acc").getPath();
      Check.eq("the kernel writes the access file of " + NAMES[f], 0,
          Direct.dumpAccess(base, f, paths[f]));
    }
    for (DastBase.Memory mode : new DastBase.Memory[] {DastBase.Memory.LOADED,
        DastBase.Memory.MAPPED}) {
      try (DastBase loaded = new DastBase("v1", NAMES, new File(dir, "built").getPath())) {
        Check.eq("load for access files " + mode, 0, loaded.load(file.getPath(), mode));
        for (int f = 0; f < NAMES.length; f++) {
          Check.eq("loadAccess " + NAMES[f] + " " + mode, 0,
              loaded.loadAccess(NAMES[f], paths[f], mode));
        }
        Check.eq("lookups through loaded access files " + mode, built,
            Direct.baseLookups(loaded, QUERIES));
        Check.throwsRt("the access file of another field " + mode,
            "DastBase.loadAccess: Negative value returned",
            () -> loaded.loadAccess(NAMES[0], paths[1], mode));
        Check.yes("the refused file leaves name without lookups " + mode,
            !built.equals(Direct.baseLookups(loaded, QUERIES)));
        Check.eq("its own file again " + mode, 0, loaded.loadAccess(NAMES[0], paths[0], mode));
        Check.eq("lookups back " + mode, built, Direct.baseLookups(loaded, QUERIES));
        Check.throwsRt("a missing access file " + mode,
            "DastBase.loadAccess: Negative value returned",
            () -> loaded.loadAccess(NAMES[1], new File(dir, "none.acc").getPath(), mode));
        Check.throwsRt("an unknown field " + mode,
            "DastBase.loadAccess: Negative value returned",
            () -> loaded.loadAccess("nofield", paths[0], mode));
      }
    }
  }

  static void cases() {
    Check.eq("getMemMode MAPPED", 1, DastBase.getMemMode("MAPPED"));
    Check.eq("getMemMode LOADED", 0, DastBase.getMemMode("LOADED"));
    Check.eq("getMemMode x", 2, DastBase.getMemMode("x"));
    Check.eq("getMemMode TOUCHED keeps the mapping", 2, DastBase.getMemMode("TOUCHED"));
    Check.throwsNpe("getMemMode null", "mode", () -> DastBase.getMemMode(null));
    Check.eq("Memory constants", "0 1 2 3", DastBase.Memory.LOADED.cEnum + " "
        + DastBase.Memory.MAPPED.cEnum + " " + DastBase.Memory.LOCKED.cEnum + " "
        + DastBase.Memory.TOUCHED.cEnum);
    Check.throwsNpe("createInstance version first", "version",
        () -> new DastBase(null, null, null));
    Check.throwsNpe("createInstance names", "names", () -> new DastBase("v1", null, null));
    Check.throwsNpe("createInstance null name refused", "names[1]",
        () -> new DastBase("v1", new String[] {"a", null}, dir.getPath()));
    Check.throwsNpe("createInstance access_dir", "access_dir",
        () -> new DastBase("v1", NAMES, null));
    MapTests.Lines lines = new MapTests.Lines();
    try (TeraMap map = EditTests.map();
        AceReporter rep = AceReporter.factory(lines, false);
        DastBase base = new DastBase("v1", NAMES, dir.getPath())) {
      Check.throwsRt("a bad type string", "DastBase.assignInternal: Negative value returned",
          () -> base.assignInternal("name", "NOPE|X", null, null, rep));
      Check.yes("the reporter has the kernel's line",
          String.join("", lines.lines).contains("cannot be assigned!"));
      Check.throwsRt("a bad type with the default reporter",
          "DastBase.assignInternal: Negative value returned",
          () -> base.assignInternal("name", "NOPE|X", null, null, null));
      Check.throwsRt("configureTerm nofield", "DastBase.configureTerm: Negative value returned",
          () -> base.configureTerm("nofield", map));
      Check.eq("configureIdent with maxEdit 2", 0, base.configureIdent("name", map, 2));
      Check.eq("the AUTO method holds the options", "-min_value 171 -max_edit 2",
          Direct.autoRecallOptions(base, 0));
      for (int maxEdit : new int[] {0, 3}) {
        Check.eq("configureIdent with maxEdit " + maxEdit, 0,
            base.configureIdent("name", map, maxEdit));
        Check.eq("the method holds maxEdit " + maxEdit, "-min_value 171 -max_edit " + maxEdit,
            Direct.autoRecallOptions(base, 0));
      }
      Check.throwsRt("configureIdent with maxEdit 4",
          "DastBase.configureIdent: Negative value returned",
          () -> base.configureIdent("name", map, 4));
      Check.eq("a refused maxEdit leaves the method as it was", "-min_value 171 -max_edit 3",
          Direct.autoRecallOptions(base, 0));
      Check.throwsNpe("configureTerm null map", "map", () -> base.configureTerm("name", null));
      Check.throwsNpe("configurePhrase null separators", "separators",
          () -> base.configurePhrase("city", map, null, null));
      Check.throwsRt("an alias file that would end its braces",
          "DastBase.configurePhrase: Negative value returned",
          () -> base.configurePhrase("city", map, "-", "x} -skip {0"));
      Check.throwsRt("separators with an open brace",
          "DastBase.configurePhrase: Negative value returned",
          () -> base.configurePhrase("city", map, "{", null));
      Check.eq("separators with blanks and dashes stay one value", 1,
          base.configurePhrase("city", map, " -", null));
      Check.eq("configureDouble", 2, base.configureDouble("zip"));
      Check.eq("deleteAccess 99", 0, base.deleteAccess(99));
      // A null reporter is the default one, as for make: no NullPointerException.
      for (Check.Call call : new Check.Call[] {() -> base.makeAccess(0, null),
          () -> base.makeAllAccess(null)}) {
        try {
          call.run();
          Check.yes("a null reporter takes the default", true);
        } catch (NullPointerException e) {
          Check.fail("a null reporter takes the default", e.toString());
        } catch (com.quorvent.jie.JieException e) {
          Check.yes("a null reporter takes the default: " + e.getMessage(), true);
        } catch (Throwable e) {
          Check.fail("a null reporter takes the default", e.toString());
        }
      }
      Check.throwsNpe("load null mode", "mode", () -> base.load("x", null));
      Check.throwsNpe("loadAccess null mode", "mode", () -> base.loadAccess("name", "x", null));
      Check.throwsNpe("fromBuffer null", "buffer", () -> DastBase.fromBuffer(null));
    }
  }

  /** A base kept by the kernel beyond its Java object is released by reference. */
  static void makeWithoutReporter() throws IOException {
    File data = tsv();
    try (TeraMap map = EditTests.map();
        DastBase base = configured("plain", null, null, map)) {
      Check.eq("make with a null reporter", 0, base.make(data.getPath(), "NONE", null));
      Check.yes("and the base has its records", base.numRecords() > 0);
    }
  }

  public static void main(String[] args) throws IOException {
    dir = Files.createTempDirectory("jie_base").toFile();
    try {
      cases();
      endToEnd();
      makeWithoutReporter();
    } finally {
      deleteAll(dir);
    }
    Check.finish();
  }

  static void deleteAll(File f) {
    File[] children = f.listFiles();
    if (children != null) {
      for (File c : children) {
        deleteAll(c);
      }
    }
    f.delete();
  }
}
