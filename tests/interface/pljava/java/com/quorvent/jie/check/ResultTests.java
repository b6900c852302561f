package com.quorvent.jie.check;

import com.quorvent.jie.DastCandidate;
import com.quorvent.jie.DastRecord;
import com.quorvent.jie.DastResult;
import com.quorvent.jie.DastSession;
import com.quorvent.jie.DastStatus;
import com.quorvent.jie.DastSuggestion;
import java.util.Arrays;
import java.util.Random;

/**
 * Session results from Java: seeded sequences of list operations applied through the face and,
 * on a twin, straight to the kernel result, every getter answering alike after each step; the
 * cases of the natives; and the lifetime of the inner objects (kept results, stale entries).
 */
public final class ResultTests {
  private ResultTests() {}

  private static final int NO_ENTRY = -100;
  private static final String STALE = "Cannot reference a deleted Jie object!";
  private static final String[] WORDS = {"", "a", "bonn", "meier", "x y"};

  /** The operations of the oracle, numbered as Direct.applyToResult numbers them. */
  enum Op {
    ADD_SUGGS, REMOVE_SUGG, SWAP_SUGGS, MOVE_SUGG, CUT, SHUFFLE, SUGG_QUALITY, SUGG_REP, RESORT,
    CONCAT, MERGE, FILTER, ADD_CANDS, REMOVE_CAND, QUALITY_IDX, CATEGORY, REASON, CAND_REP,
    CAND_QUALITY, FIELD_QUALITY, APPEND_INFO, FIELD_INFO, NUM_HITS, DEDUP_CANDS, DEDUP_SUGGS,
    CUT_CANDS
  }

  /** An int answer, -1 for a raised RuntimeException, as the kernel's value reads. */
  interface IntCall {
    int run();
  }

  static int value(IntCall call) {
    try {
      return call.run();
    } catch (com.quorvent.jie.JieException e) {
      return -1;
    }
  }

  static String str(java.util.function.Supplier<String> call, String none) {
    try {
      String s = call.get();
      return s == null ? none : s;
    } catch (com.quorvent.jie.JieException e) {
      return none;
    }
  }

  /** Every getter through the face, written as Direct.describeResult writes the kernel's. */
  static String describe(DastResult r) {
    StringBuilder out = new StringBuilder();
    out.append("f=").append(r.getNumFields()).append(" s=").append(r.getNumSuggs())
        .append(" reason=").append(r.getReason()).append(" rule=")
        .append(r.getRule() == null ? "<null>" : r.getRule()).append(" cur=")
        .append(r.getCurrField()).append(" cat=").append(r.getCategory()).append(" ctx=")
        .append(r.getSizeContext()).append('\n');
    for (int f = 0; f < r.getNumFields(); f++) {
      try (DastStatus st = r.getFieldStatus(f)) {
        DastSession.Mode mode = st.getMode();
        final int field = f;
        out.append('F').append(f).append(" st=").append(st.getStatus()).append(" rec=")
            .append(st.numRecords()).append(" best=").append(st.bestCandidate()).append(" str=")
            .append(str(st::getString, "<none>")).append(" mode=")
            .append(mode == null ? "<null>" : mode.name()).append(" alts=")
            .append(r.getNumAltsField(f)).append(" hits=")
            .append(value(() -> r.sumAltHits(field))).append('\n');
      }
      for (int k = 0; k < r.getNumAltsField(f); k++) {
        try (DastCandidate c = r.getAltField(f, k)) {
          out.append(" c ").append(str(c::getRep, "<none>")).append(' ').append(c.getStatus())
              .append(' ').append(value(c::getNumHits)).append(' ').append(value(c::getQuality))
              .append('\n');
        }
      }
    }
    for (int i = 0; i < r.getNumSuggs(); i++) {
      try (DastSuggestion s = r.getSugg(i)) {
        out.append("S id=").append(s.getRecordId()).append(" q=").append(s.getQuality())
            .append(" rep=[");
        String[] rep = s.getRep();
        for (int f = 0; f < rep.length; f++) {
          out.append(f > 0 ? "," : "").append(rep[f] == null ? "<null>" : rep[f]);
        }
        out.append("] fq=");
        int[] q = str(() -> Arrays.toString(s.getQualities()), null) == null ? null
            : s.getQualities();
        if (q == null) {
          out.append("<none>");
        }
        for (int f = 0; q != null && f < q.length; f++) {
          out.append(f > 0 ? "," : "").append(q[f]);
        }
        out.append(" info=").append(s.getRecordInfo()).append(" finfo=[");
        for (int f = 0; f < rep.length; f++) {
          final int field = f;
          out.append(f > 0 ? "," : "").append(str(() -> s.getFieldInfo(field), "<null>"));
        }
        out.append("]\n");
      }
    }
    return out.toString();
  }

  /** One operation through the face: the value, -1 for a raised exception, NO_ENTRY for no entry. */
  static int apply(DastResult r, Op op, int a, int b, int c, String s, DastResult other) {
    switch (op) {
      case ADD_SUGGS: return value(() -> r.addSuggs(a, b));
      case REMOVE_SUGG: return value(() -> r.removeSugg(a));
      case SWAP_SUGGS: return value(() -> r.swapSuggs(a, b));
      case MOVE_SUGG: return value(() -> r.moveSugg(a, b));
      case CUT: return value(() -> r.cut(a));
      case SHUFFLE: return value(() -> r.shuffleSuggs(a, b));
      case RESORT: return value(r::resort);
      case CONCAT: return value(() -> r.concat(other));
      case MERGE: return value(() -> r.merge(other));
      case FILTER: return value(() -> r.filter(a, s));
      case ADD_CANDS: return value(() -> r.addCands(a, b));
      case REMOVE_CAND: return value(() -> r.removeCandIdx(a, b));
      case QUALITY_IDX: return value(() -> r.setQualityIdx(a, b, c));
      case CATEGORY: return value(() -> r.setCategory(a));
      case REASON: return value(() -> r.setReason(s));
      case DEDUP_CANDS: return value(() -> r.dedupCands(a));
      case DEDUP_SUGGS: return value(() -> r.dedupSuggs(a));
      case CUT_CANDS: return value(() -> r.cutCands(a, b));
      case CAND_REP:
      case CAND_QUALITY:
      case NUM_HITS: {
        DastCandidate cand;
        try {
          cand = r.getAltField(a, b);
        } catch (com.quorvent.jie.JieException e) {
          return NO_ENTRY;
        }
        try (DastCandidate held = cand) {
          if (op == Op.CAND_REP) {
            return value(() -> r.setRep(held, s));
          }
          if (op == Op.CAND_QUALITY) {
            return value(() -> r.setQuality(held, c));
          }
          return value(() -> held.setNumHits(c));
        }
      }
      default: {
        DastSuggestion sugg = r.getSugg(a);
        if (sugg == null) {
          return NO_ENTRY;
        }
        try (DastSuggestion held = sugg) {
          switch (op) {
            case SUGG_QUALITY: return value(() -> held.setQuality(b));
            case SUGG_REP: return value(() -> held.setRep(b, s));
            case FIELD_QUALITY: return value(() -> held.setFieldQuality(b, c));
            case APPEND_INFO: return value(() -> held.appendRecordInfo(s));
            default: return value(() -> held.setFieldInfo(b, s));
          }
        }
      }
    }
  }

  /** A seeded random step applied to both; false after the first difference. */
  static boolean step(Random rng, DastResult face, DastResult twin, int fields, String label) {
    Op op = Op.values()[rng.nextInt(Op.values().length)];
    int n = Math.max(1, face.getNumSuggs());
    int a = rng.nextInt(n + 2) - 1;
    int b = rng.nextInt(n + 2) - 1;
    int c = rng.nextInt(256);
    String s = WORDS[rng.nextInt(WORDS.length)];
    if (op == Op.ADD_SUGGS) {
      a = rng.nextInt(4);
      b = rng.nextInt(n + 3) - 1;
    } else if (op == Op.ADD_CANDS || op == Op.REMOVE_CAND || op == Op.CAND_REP
        || op == Op.CAND_QUALITY || op == Op.NUM_HITS || op == Op.QUALITY_IDX
        || op == Op.CUT_CANDS) {
      a = rng.nextInt(fields + 1);
      b = op == Op.ADD_CANDS ? rng.nextInt(4) : rng.nextInt(4) - 1;
    } else if (op == Op.FILTER || op == Op.DEDUP_CANDS || op == Op.DEDUP_SUGGS) {
      a = rng.nextInt(fields + 1) - (op == Op.FILTER ? 0 : 1);
    } else if (op == Op.SUGG_REP || op == Op.FIELD_QUALITY || op == Op.FIELD_INFO) {
      b = rng.nextInt(fields + 1);
    } else if (op == Op.CATEGORY) {
      a = rng.nextInt(8);
    }
    DastResult faceOther = null;
    DastResult twinOther = null;
    if (op == Op.CONCAT || op == Op.MERGE) {
      int otherFields = rng.nextInt(4) == 0 ? fields + 1 : fields;
      faceOther = new DastResult(otherFields);
      twinOther = new DastResult(otherFields);
      long seed = rng.nextLong();
      Random r1 = new Random(seed);
      for (int k = 0; k < 4; k++) {
        step(r1, faceOther, twinOther, otherFields, label + " other");
      }
    }
    int seed = rng.nextInt();
    Direct.seed(seed);
    int viaFace = apply(face, op, a, b, c, s, faceOther);
    Direct.seed(seed);
    int direct = Direct.applyToResult(twin, op.ordinal(), a, b, c, s, twinOther);
    // Every negative answer raises through the face; its value does not reach Java.
    if (direct < 0 && direct != NO_ENTRY) {
      direct = -1;
    }
    String what = label + " " + op + "(" + a + "," + b + "," + c + ",'" + s + "')";
    boolean same = viaFace == direct;
    Check.eq(what + " value", direct, viaFace);
    if (faceOther != null) {
      Check.throwsClosed(what + " other reaches no result", "DastResult", faceOther::getNumSuggs);
      faceOther.close();
      twinOther.close();
    }
    String expected = Direct.describeResult(twin);
    String actual = describe(face);
    Check.eq(what + " getters", expected, actual);
    return same && expected.equals(actual);
  }

  static void oracle() {
    for (int round = 0; round < 40; round++) {
      Random rng = new Random(1800 + round);
      int fields = 1 + rng.nextInt(3);
      try (DastResult face = new DastResult(fields); DastResult twin = new DastResult(fields)) {
        for (int i = 0; i < 60; i++) {
          if (!step(rng, face, twin, fields, "round " + round + " step " + i)) {
            break;
          }
        }
      }
    }
  }

  static void cases() {
    try (DastResult r = new DastResult(3)) {
      Check.eq("new: fields", 3, r.getNumFields());
      Check.eq("new: suggestions", 0, r.getNumSuggs());
      Check.eq("new: reason", "ALL_OK", r.getReason());
      Check.noPendingException("new: rule", () -> Check.eq("rule null", null, r.getRule()));
      Check.eq("new: current field", 0, r.getCurrField());
      Check.eq("new: category", 0, r.getCategory());
      Check.eq("new: alternatives", 0, r.getNumAlts());
      Check.eq("new: context", -1, r.getSizeContext());
      Check.yes("new: undo and redo", r.canUndo() && r.canRedo());
      Check.eq("addSuggs(3, 0)", 3, r.addSuggs(3, 0));
      try (DastSuggestion s = r.getSugg(0)) {
        Check.eq("set quality 9 on the first", 9, s.setQuality(9));
      }
      Check.eq("addSuggs(2, 10) on 3", 12, r.addSuggs(2, 10));
      Check.eq("cut(count + 1)", 0, r.cut(13));
      Check.eq("cut(3) frees the blanks", 9, r.cut(3));
      Check.eq("addSuggs(2, 1)", 5, r.addSuggs(2, 1));
      try (DastSuggestion first = r.getSugg(0)) {
        Check.eq("the first keeps its quality", 9, first.getQuality());
      }
      Check.noPendingException("getSugg(-1)", () -> Check.eq("null", null, r.getSugg(-1)));
      Check.noPendingException("getSugg(count)", () -> Check.eq("null", null, r.getSugg(5)));
      Check.throwsRt("getAlt(-1)", "DastResult.getAlt: No object returned", () -> r.getAlt(-1));
      Check.throwsRt("removeSugg(count)", "DastResult.removeSugg: Negative value returned",
          () -> r.removeSugg(5));
      Check.eq("swapSuggs outside", 0, r.swapSuggs(0, 5));
      Check.eq("moveSugg outside", 0, r.moveSugg(-1, 2));
      Check.eq("getNumAltsField(-1)", 0, r.getNumAltsField(-1));
      Check.eq("getNumAltsField(fields)", 0, r.getNumAltsField(3));
      Check.throwsRt("sumAltHits(fields)", "DastResult.sumAltHits: Negative value returned",
          () -> r.sumAltHits(3));
      Check.eq("setCategory(42)", 0, r.setCategory(42));
      Check.eq("getCategory", 42, r.getCategory());
      Check.throwsNpe("filter null", "string", () -> r.filter(0, null));
      Check.throwsNpe("setRep null cand first", "cand", () -> r.setRep(null, null));
      Check.throwsIae("addSuggs negative", "DastResult.addSuggs: num: -1 is outside 0..16777216",
          () -> r.addSuggs(-1, 0));
      Check.throwsIae("addCands negative", "DastResult.addCands: num: -2 is outside 0..16777216",
          () -> r.addCands(0, -2));
      Check.throwsIae("addFocusCands negative",
          "DastResult.addFocusCands: num: -2 is outside 0..16777216", () -> r.addFocusCands(-2));
      Check.throwsRt("shuffleSuggs outside", "DastResult.shuffleSuggs: Negative value returned",
          () -> r.shuffleSuggs(0, 99));
      Check.eq("addCands(1, 2)", 0, r.addCands(1, 2));
      Check.throwsRt("setQualityIdx 300", "DastResult.setQualityIdx: Negative value returned",
          () -> r.setQualityIdx(1, 0, 300));
      try (DastCandidate c = r.getAltField(1, 0)) {
        Check.eq("and the quality stays", 0, c.getQuality());
        Check.throwsRt("setQuality 300 on a candidate",
            "DastResult.setQuality: Negative value returned", () -> r.setQuality(c, 300));
        Check.eq("setQuality 7", 0, r.setQuality(c, 7));
        Check.eq("reads 7", 7, c.getQuality());
      }
      try (DastResult other = new DastResult(3); DastCandidate foreign = addOne(other);
          DastCandidate alone = new DastCandidate()) {
        Check.throwsRt("setQuality with another result's candidate",
            "DastResult.setQuality: Negative value returned", () -> r.setQuality(foreign, 1));
        Check.throwsRt("setRep with a stand-alone candidate",
            "DastResult.setRep: Negative value returned", () -> r.setRep(alone, "x"));
        Check.eq("the foreign candidate is unchanged", 0, foreign.getQuality());
      }
      Check.throwsRt("concat with itself", "DastResult.concat: Negative value returned",
          () -> r.concat(r));
      Check.eq("and it stays whole", 5, r.getNumSuggs());
    }
    Check.throwsRt("createInstance(300)", "DastResult.createInstance: Negative value returned",
        () -> new DastResult(300));
    Check.throwsRt("DastRecord(256)", "DastRecord.createInstance: Negative value returned",
        () -> new DastRecord(256));
    try (DastRecord record = new DastRecord(4)) {
      Check.yes("DastRecord(4)", record.isBound());
    }
    try (DastResult two = new DastResult(2); DastResult three = new DastResult(3)) {
      Check.throwsRt("concat of 2 and 3 fields", "DastResult.concat: Negative value returned",
          () -> two.concat(three));
      Check.throwsClosed("the other reaches no result", "DastResult", three::getNumSuggs);
    }
    try (DastResult a = new DastResult(1); DastResult b = new DastResult(1)) {
      a.addSuggs(2, 0);
      b.addSuggs(2, 0);
      setSugg(a, 0, 200, "x");
      setSugg(a, 1, 50, "y");
      setSugg(b, 0, 120, "z");
      setSugg(b, 1, 10, "w");
      Check.eq("merge", 0, a.merge(b));
      StringBuilder order = new StringBuilder();
      for (int i = 0; i < a.getNumSuggs(); i++) {
        try (DastSuggestion s = a.getSugg(i)) {
          order.append(s.getQuality()).append(' ');
        }
      }
      Check.eq("merge keeps quality order", "200 120 50 10 ", order.toString());
    }
    // A record both results found stays once, at its better quality; blanks all stay.
    try (DastResult a = new DastResult(1); DastResult b = new DastResult(1)) {
      a.addSuggs(3, 0);
      b.addSuggs(3, 0);
      int[][] rows = {{200, 7}, {50, 9}, {5, 0}, {120, 7}, {10, 11}, {4, 0}};
      for (int i = 0; i < rows.length; i++) {
        DastResult r = i < 3 ? a : b;
        setSugg(r, i % 3, rows[i][0], "r" + i);
        Check.eq("setRecordId " + i, 0, Direct.setRecordId(r, i % 3, rows[i][1]));
      }
      Check.eq("merge with a record on both sides", 0, a.merge(b));
      StringBuilder kept = new StringBuilder();
      for (int i = 0; i < a.getNumSuggs(); i++) {
        try (DastSuggestion s = a.getSugg(i)) {
          kept.append(s.getQuality()).append(':').append(s.getRecordId()).append(':')
              .append(s.getFieldRep(0)).append(' ');
        }
      }
      Check.eq("merge drops the second suggestion of record 7",
          "200:7:r0 50:9:r1 10:11:r4 5:0:r2 4:0:r5 ", kept.toString());
    }
  }

  static DastCandidate addOne(DastResult other) {
    other.addCands(0, 1);
    return other.getAltField(0, 0);
  }

  static void setSugg(DastResult r, int rank, int quality, String rep) {
    try (DastSuggestion s = r.getSugg(rank)) {
      s.setQuality(quality);
      s.setRep(0, rep);
    }
  }

  static void suggestions() {
    try (DastResult r = new DastResult(3); DastResult one = new DastResult(1)) {
      r.addSuggs(2, 0);
      one.addSuggs(1, 0);
      try (DastSuggestion s = r.getSugg(0); DastSuggestion t = r.getSugg(1);
          DastSuggestion u = one.getSugg(0)) {
        Check.eq("record info unset", "", s.getRecordInfo());
        Check.eq("field info unset", "", s.getFieldInfo(1));
        Check.eq("append", 0, s.appendRecordInfo("a"));
        Check.eq("append again", 0, s.appendRecordInfo("b"));
        Check.eq("joined by one blank", "a b", s.getRecordInfo());
        Check.eq("append empty", 0, s.appendRecordInfo(""));
        Check.eq("unchanged", "a b", s.getRecordInfo());
        Check.throwsRt("setQuality 256", "DastSuggestion.setQuality: Negative value returned",
            () -> s.setQuality(256));
        Check.throwsRt("setQuality -1", "DastSuggestion.setQuality: Negative value returned",
            () -> s.setQuality(-1));
        Check.eq("setQuality 200", 200, s.setQuality(200));
        Check.eq("getRep of a blank", Arrays.asList(null, null, null),
            Arrays.asList(s.getRep()));
        Check.throwsRt("getFieldQuality without qualities",
            "DastSuggestion.getFieldQuality: Negative value returned",
            () -> s.getFieldQuality(0));
        Check.eq("setRep 0", 0, s.setRep(0, "x"));
        Check.eq("getRep after setRep", Arrays.asList("x", "", ""), Arrays.asList(s.getRep()));
        Check.throwsRt("getFieldRep(fields)", "DastSuggestion.getFieldRep: No string returned",
            () -> s.getFieldRep(3));
        Check.eq("setFieldQuality", 0, s.setFieldQuality(1, 77));
        Check.eq("the others read 0", "0 77 0",
            s.getFieldQuality(0) + " " + s.getFieldQuality(1) + " " + s.getFieldQuality(2));
        Check.throwsRt("getFieldQuality outside the record",
            "DastSuggestion.getFieldQuality: Negative value returned",
            () -> s.getFieldQuality(3));
        Check.throwsRt("setFieldQuality(fields)",
            "DastSuggestion.setFieldQuality: Negative value returned",
            () -> s.setFieldQuality(3, 1));
        Check.throwsRt("copy across field counts", "DastSuggestion.copy: Negative value returned",
            () -> s.copy(u));
        Check.throwsNpe("copy null", "source", () -> s.copy(null));
        Check.eq("copy onto itself", 0, s.copy(s));
        Check.eq("and it keeps its record", "a b", s.getRecordInfo());
        Check.eq("copy", 0, t.copy(s));
        Check.eq("the copy's strings", Arrays.asList("x", "", ""), Arrays.asList(t.getRep()));
      }
    }
  }

  static void statusesAndCandidates() {
    try (DastStatus st = new DastStatus()) {
      Check.eq("new status", "0 0 0 EMPTY", st.getStatus() + " " + st.numRecords() + " "
          + st.bestCandidate() + " " + st.getMode());
      Check.throwsRt("getString", "DastStatus.getString: No string returned", st::getString);
    }
    try (DastCandidate c = new DastCandidate()) {
      Check.eq("new candidate", "0 0 0", c.getNumHits() + " " + c.getQuality() + " "
          + c.getStatus());
      Check.throwsRt("getRep", "DastCandidate.getRep: No string returned", c::getRep);
      Check.throwsRt("setNumHits -5", "DastCandidate.setNumHits: Negative value returned",
          () -> c.setNumHits(-5));
      Check.throwsRt("getNumHits then", "DastCandidate.getNumHits: Negative value returned",
          c::getNumHits);
    }
  }

  /**
   * Inner objects keep nothing of their result: its destroy frees it and they refuse to run,
   * as they do after their list changed.
   */
  static void lifetime() {
    int owned = EditTests.owned();
    DastResult r = new DastResult(2);
    r.addSuggs(3, 0);
    r.addCands(0, 2);
    DastSuggestion s = r.getSugg(1);
    DastCandidate c = r.getAltField(0, 1);
    DastStatus st = r.getFieldStatus(0);
    Check.eq("a suggestion reads", 0, s.getQuality());
    r.destroy(true);
    Check.eq("the result goes with its object", owned, EditTests.owned());
    Check.throwsRt("a suggestion after its result object", STALE, s::getQuality);
    Check.throwsRt("a candidate too", STALE, c::getQuality);
    Check.throwsRt("a status too", STALE, st::getStatus);
    s.destroy(true);
    c.destroy(true);
    st.destroy(true);
    try (DastResult q = new DastResult(2)) {
      q.addSuggs(3, 0);
      q.addCands(0, 2);
      DastSuggestion before = q.getSugg(2);
      DastCandidate cand = q.getAltField(0, 0);
      DastStatus status = q.getFieldStatus(1);
      Check.eq("removeSugg", 2, q.removeSugg(0));
      Check.throwsRt("the suggestion taken before is refused", STALE, before::getQuality);
      Check.eq("the candidate of another list stays", 0, cand.getQuality());
      Check.eq("addCands", 2, q.addCands(0, 1));
      Check.throwsRt("the candidate taken before is refused", STALE, cand::getQuality);
      Check.throwsRt("and refused as an argument", STALE, () -> q.setQuality(cand, 1));
      Check.eq("the status stays", 0, status.getStatus());
      try (DastResult other = new DastResult(2)) {
        other.addSuggs(1, 0);
        DastSuggestion inner = other.getSugg(0);
        Check.eq("concat", 0, q.concat(other));
        Check.throwsRt("the status taken before concat is refused", STALE, status::getStatus);
        Check.throwsRt("the consumed result's suggestion is refused", STALE, inner::getQuality);
        inner.destroy(true);
      }
      before.destroy(true);
      cand.destroy(true);
      status.destroy(true);
    }
  }

  public static void main(String[] args) {
    int owned = EditTests.owned();
    int live = EditTests.live();
    cases();
    suggestions();
    statusesAndCandidates();
    lifetime();
    oracle();
    // Consumed, refused and stand-alone objects alike leave no owned kernel object behind.
    Check.eq("no owned object left", owned, EditTests.owned());
    Check.eq("no wrapper left", live, EditTests.live());
    Check.finish();
  }
}
