package com.quorvent.jie.check;

import com.quorvent.jie.JieUtils;
import com.quorvent.jie.TeraEval;
import com.quorvent.jie.TeraMap;
import com.quorvent.jie.TeraMapConfig;
import com.quorvent.jie.TeraWord;
import com.quorvent.jie.TeraWords;
import java.util.Arrays;
import java.util.Random;

/**
 * Word and phrase measures from Java: the seeded oracle of every TeraWord measure, mark,
 * localisation and word match over every model and option combination, and of the TeraWords
 * measures and phrases, against the direct kernel calls on the same objects; the cases of the
 * natives; the time analysis around the measures; the lifetime of a word's map.
 */
public final class WordTests {
  private WordTests() {}

  /** The measures of TeraWord with a model, numbered as Direct.wordMeasure numbers them. */
  interface Measure {
    int run(TeraWord w, String s, int options, TeraEval.Model m);
  }

  static final Measure[] MEASURES = {TeraWord::leven, TeraWord::lcs, TeraWord::count,
      TeraWord::blockedit, TeraWord::subset, TeraWord::superset, TeraWord::subword,
      TeraWord::scan};

  interface Mark {
    String run(TeraWord w, String s, int options);
  }

  static final Mark[] MARKS = {TeraWord::levenMark, TeraWord::lcsMark, TeraWord::countMark,
      TeraWord::subsetMark, TeraWord::subwordMark, TeraWord::scanMark};

  /** The option bits of the measures. */
  static final int[] BITS = {0x1, 0x2, 0x20, 0x40, 0x80, 0x100, 0x200, 0x400, 0x800, 0x1000,
      0x2000, 0x4000, 0x8000, 0x10000};

  static TeraMap phraseMap() {
    try (TeraMapConfig config = new TeraMapConfig("utf-8")) {
      config.setTokens("a-z0-9äöüß");
      config.mapLower();
      config.mapGlobs("|");
      return config.compile();
    }
  }

  static String show(TeraWord.Result r) {
    return r.normQuality + " " + r.rawValue + " " + r.reasonFlags + " " + r.insertPrefix + " "
        + r.insertSuffix + " " + r.deletePrefix + " " + r.deleteSuffix + " " + text(r.editSeq)
        + "|" + text(r.inputPrefix) + "|" + text(r.inputMatch) + "|" + text(r.inputSuffix);
  }

  static String show(TeraWord.MatchResult r) {
    return r.from + " " + r.to + " " + r.matchValue + " " + r.quality + " "
        + text(r.editSequence);
  }

  static String text(String s) {
    return s == null ? "<null>" : s;
  }

  static int[] flat(TeraWords.Result r) {
    int[] out = new int[r.valueArray.length + 1];
    out[0] = r.optValue;
    System.arraycopy(r.valueArray, 0, out, 1, r.valueArray.length);
    return out;
  }

  static int firstIndex(TeraWords.Result r) {
    for (int i = 0; i < r.valueArray.length; i++) {
      if (r.valueArray[i] == r.optValue) return i;
    }
    return -1;
  }

  static String words(Random rng, String alphabet, int n) {
    StringBuilder t = new StringBuilder();
    for (int i = 0; i < n; i++) {
      t.append(i > 0 ? " " : "").append(EditTests.word(rng, alphabet, 7));
    }
    return t.toString();
  }

  /** The central oracle of the single-word and phrase measures. */
  static void oracle() {
    Random rng = new Random(179);
    TeraMap map = EditTests.map();
    int compared = 0;
    for (int round = 0; round < 40; round++) {
      String alphabet = EditTests.ALPHABETS[round % EditTests.ALPHABETS.length];
      String query = EditTests.word(rng, alphabet, 8);
      try (TeraWord word = new TeraWord(query, map)) {
        for (int k = 0; k < 24; k++) {
          String text = rng.nextBoolean() ? EditTests.misspell(rng, query, alphabet)
              : words(rng, alphabet, 1 + rng.nextInt(3)) + " " + query;
          // Every single bit, then random combinations.
          int options = k < BITS.length ? BITS[k] : 0;
          for (int b = 0; k >= BITS.length && b < 3; b++) {
            options |= BITS[rng.nextInt(BITS.length)];
          }
          final int opt = options;
          String where = "'" + query + "' ~ '" + text + "' opt " + Integer.toHexString(opt);
          for (TeraEval.Model model : TeraEval.Model.values()) {
            int m = rng.nextInt(MEASURES.length);
            Check.eq(where + ": measure " + m + " " + model,
                Direct.wordMeasure(word, m, text, opt, model.cEnum),
                MEASURES[m].run(word, text, opt, model));
            compared++;
          }
          for (int m = 0; m < MARKS.length; m++) {
            String expected = Direct.wordMark(word, m, text, opt);
            String actual;
            try {
              actual = MARKS[m].run(word, text, opt);
            } catch (com.quorvent.jie.JieException e) {
              actual = "<null>";
            }
            Check.eq(where + ": mark " + m, expected, actual);
          }
          Check.eq(where + ": bigrams", Direct.wordBigrams(word, text, opt),
              word.bigrams(text, opt));
          Check.eq(where + ": localizeResult", Direct.wordLocalize(word, text, opt),
              show(word.localizeResult(text, opt)));
          String match;
          try {
            match = show(word.wordMatch(text, opt));
          } catch (com.quorvent.jie.JieException e) {
            match = e.getMessage().equals("TeraWord.wordMatch: No object returned") ? "NONE"
                : e.getMessage();
          }
          Check.eq(where + ": wordMatch", Direct.wordMatch(word, text, opt), match);
          compared += MARKS.length + 3;
        }
      }
      String[] list = new String[1 + rng.nextInt(5)];
      for (int i = 0; i < list.length; i++) list[i] = EditTests.word(rng, alphabet, 7);
      try (TeraWords phrase = new TeraWords(list, map, rng.nextBoolean())) {
        for (int k = 0; k < 20; k++) {
          String text = EditTests.misspell(rng, list[rng.nextInt(list.length)], alphabet);
          int opt = rng.nextInt(4) == 0 ? BITS[rng.nextInt(BITS.length)] : 0;
          int model = rng.nextInt(23) - 1;
          int which = rng.nextInt(3);
          TeraWords.Result r = which == 0 ? phrase.leven(text, opt, model)
              : which == 1 ? phrase.lcs(text, opt, model) : phrase.count(text, opt, model);
          String where = Arrays.toString(list) + " ~ '" + text + "' " + which + " model "
              + model + " opt " + Integer.toHexString(opt);
          Check.eq(where, Direct.wordsMeasure(phrase, which, text, opt, model), flat(r));
          Check.eq(where + ": optIndex the first maximum", firstIndex(r), r.optIndex);
          String[] asked = new String[1 + rng.nextInt(6)];
          for (int i = 0; i < asked.length; i++) {
            asked[i] = rng.nextBoolean() ? EditTests.misspell(rng,
                list[rng.nextInt(list.length)], alphabet) : EditTests.word(rng, alphabet, 6);
          }
          int pm = rng.nextInt(21);
          int lcs = rng.nextInt(2);
          Check.eq(where + ": phrase " + Arrays.toString(asked) + " " + pm + " " + lcs,
              Direct.wordsPhrase(phrase, asked, pm, lcs, opt),
              flat(phrase.phrase(asked, pm, lcs, opt)));
          compared += 2;
        }
      }
    }
    map.destroy(true);
    System.out.println("oracle: " + compared + " comparisons");
  }

  /** The Parts' cases, as rows. */
  static void cases() {
    TeraMap map = EditTests.map();
    Check.throwsNpe("word: query before map", "query", () -> new TeraWord(null, null));
    Check.throwsNpe("word: map", "map", () -> new TeraWord("meier", null));
    try (TeraWord w = new TeraWord("meier", map)) {
      int q = w.leven("maier", 0, TeraEval.Model.MAXIMUM);
      Check.yes("leven maier between 0 and 255: " + q, q > 0 && q < 255);
      Check.yes("levenMark", w.levenMark("maier", 0) != null);
      Check.throwsNpe("leven: string before jmodel", "string", () -> w.leven(null, 0, null));
      Check.throwsNpe("leven: jmodel", "jmodel", () -> w.leven("maier", 0, null));
      Check.throwsNpe("bigrams: str", "str", () -> w.bigrams(null, 0));
      Check.throwsNpe("localizeResult: text", "text", () -> w.localizeResult(null, 0));
      Check.throwsNpe("wordMatch: text", "text", () -> w.wordMatch(null, 0));
      Check.eq("getNumCommon", 5, w.getNumCommon());
      Check.eq("getNumOptions", 17, w.getNumOptions());
      Check.eq("tokenLength", 5, w.tokenLength());
      Check.eq("refused options: zeros and nulls", "0 0 0 0 0 0 0 <null>|<null>|<null>|<null>",
          show(w.localizeResult("hans meier", 0x2000 | 0x4000)));
      TeraWord.Result plain = w.localizeResult("hans meier berlin", 0);
      Check.yes("without EDIT_SEQ and DECOMPOSE no strings, no reason flags",
          plain.editSeq == null && plain.inputPrefix == null && plain.inputMatch == null
          && plain.inputSuffix == null && plain.reasonFlags == 0 && plain.normQuality > 0);
      TeraWord.Result parts = w.localizeResult("hans meier berlin", 0x400 | 0x800);
      Check.yes("with EDIT_SEQ and DECOMPOSE: " + show(parts),
          parts.editSeq != null && parts.inputPrefix != null && parts.inputMatch != null
          && parts.inputSuffix != null && parts.reasonFlags == 0);
      Check.eq("wordMatch without EDIT_SEQ", null, w.wordMatch("maier", 0).editSequence);
      Check.eq("wordMatch with EDIT_SEQ on an empty text", "0 0 0 0 ",
          show(w.wordMatch("", 0x400)));
    }
    try (TeraWord empty = new TeraWord("", map)) {
      Check.throwsRt("wordMatch of an empty word",
          "word match not possible with empty token string", () -> empty.wordMatch("a", 0));
    }
    // A word keeps its map: the map object destroyed first.
    TeraMap own = EditTests.map();
    TeraWord kept = new TeraWord("meier", own);
    int before = kept.leven("maier", 0, TeraEval.Model.MAXIMUM);
    own.destroy(true);
    JieUtils.deleteCppGarbage();
    Check.eq("a word after its map object", before,
        kept.leven("maier", 0, TeraEval.Model.MAXIMUM));
    kept.destroy(true);

    Check.throwsNpe("words: queries before map", "queries",
        () -> new TeraWords(null, null, false));
    Check.throwsNpe("words: map", "map", () -> new TeraWords(new String[] {"a"}, null, false));
    try (TeraWords ws = new TeraWords(new String[] {"meier", "schmidt", "berlin"}, map,
        false)) {
      TeraWords.Result r = ws.leven("schmitt", 0, 10);
      Check.eq("three values", 3, r.valueArray.length);
      Check.eq("optIndex at schmidt", 1, r.optIndex);
      TeraWords.Result refused = ws.leven("schmitt", 0x6000, 10);
      Check.eq("refused options: -1, -1 and zeros", "-1 -1 [0, 0, 0]",
          refused.optValue + " " + refused.optIndex + " " + Arrays.toString(refused.valueArray));
      Check.throwsNpe("leven: string", "string", () -> ws.leven(null, 0, 10));
      Check.throwsNpe("phrase: strings", "strings", () -> ws.phrase(null, 10, 0, 0));
      // Five query words against three compiled ones: room for every query word.
      TeraWords.Result five = ws.phrase(new String[] {"a", "schmidt", "b", "meier", "c"}, 10, 0,
          0);
      Check.eq("five query words: five mates", 5, five.valueArray.length);
      Check.eq("five query words as the kernel answers",
          Direct.wordsPhrase(ws, new String[] {"a", "schmidt", "b", "meier", "c"}, 10, 0, 0),
          flat(five));
      for (int model : new int[] {-1, 21, 1000}) {
        Check.throwsRt("phrase with model " + model, "TeraWords.phrase: No object returned",
            () -> ws.phrase(new String[] {"meier"}, model, 0, 0));
      }
    }
    try (TeraWords same = new TeraWords(new String[] {"meier", "meier", "maier"}, map, false)) {
      Check.eq("two equal best values: the first", 0, same.leven("meier", 0, 10).optIndex);
    }
    TeraMap bar = phraseMap();
    try (TeraWords alt = TeraWords.altCreate("a|b", bar, false)) {
      Check.eq("'a|b' with '|' as word separator: two words", 2,
          alt.leven("a", 0, 10).valueArray.length);
    }
    Check.throwsNpe("altCreateInstance: queries", "queries",
        () -> TeraWords.altCreate(null, bar, false));
    Check.throwsNpe("altCreateInstance: map", "map", () -> TeraWords.altCreate("a", null, false));
    bar.destroy(true);
    map.destroy(true);
  }

  /** The measures' sections in the wall clock's time analysis, on every path. */
  static void timing() {
    TeraMap map = EditTests.map();
    try (TeraWord w = new TeraWord("meier", map)) {
      Direct.timeAnalysis(1);
      w.leven("maier", 0, TeraEval.Model.MAXIMUM);
      String[] record = Direct.timeRecord();
      Check.yes("leven opens its section: " + Arrays.toString(record), record.length == 2
          && record[0].startsWith("1 Java_com_quorvent_jie_TeraWord_leven:")
          && record[1].equals("-1 ---END---"));
      Direct.timeAnalysis(1);
      Check.throwsNpe("a raise inside the section", "jmodel", () -> w.lcs("maier", 0, null));
      record = Direct.timeRecord();
      Check.yes("the section closed after the raise: " + Arrays.toString(record),
          record.length == 2 && record[0].startsWith("1 Java_com_quorvent_jie_TeraWord_lcs:")
          && record[1].equals("-1 ---END---"));
      Direct.timeAnalysis(0);
      w.leven("maier", 0, TeraEval.Model.MAXIMUM);
      Check.eq("nothing recorded while off", 0, Direct.timeRecord().length);
    }
    map.destroy(true);
  }

  public static void main(String[] args) {
    cases();
    timing();
    oracle();
    Check.finish();
  }
}
