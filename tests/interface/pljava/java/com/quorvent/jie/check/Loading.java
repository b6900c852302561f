package com.quorvent.jie.check;

import com.quorvent.jie.PLUtils;
import com.quorvent.jie.TeraMapConfig;

/**
 * How the classes find the library, one case per VM (-Dpljava.case): "plutils" uses a class
 * with static natives only first; "missing" runs without java.library.path; "nulllog" runs with
 * a JieCallLog before jie.jar that hands native code no object.
 */
public final class Loading {
  private Loading() {}

  public static void main(String[] args) {
    String which = System.getProperty("pljava.case", "");
    switch (which) {
      case "plutils":
        Check.eq("a class with static natives only binds them", 0, PLUtils.deleteCppGarbage());
        try (TeraMapConfig config = new TeraMapConfig("utf-8")) {
          Check.eq("then the other classes", 0, config.setTokens("abc"));
        }
        break;
      case "missing":
        try {
          new TeraMapConfig("utf-8").close();
          Check.fail("without the library path", "nothing raised");
        } catch (UnsatisfiedLinkError e) {
          Check.yes("the error names the library: " + e.getMessage(),
              e.getMessage() != null && e.getMessage().contains("pellimar_jie"));
        }
        break;
      case "nulllog":
        try (TeraMapConfig config = new TeraMapConfig("utf-8")) {
          config.setTokens("a-z");
          Check.throwsRt("a null from logObject", "Could not get new Java object for JieCallLog!",
              config::compile);
          Check.throwsRt("also for a static builder",
              "Could not get new Java object for JieCallLog!", TeraMapConfig::compileGreek);
        }
        Check.eq("nothing is left behind", 0, PLUtils.deleteCppGarbage());
        break;
      default:
        Check.fail("case", "unknown case '" + which + "'");
    }
    Check.finish();
  }
}
