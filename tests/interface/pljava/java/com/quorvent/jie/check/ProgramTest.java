package com.quorvent.jie.check;

import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.stream.Stream;
import org.junit.jupiter.api.Assertions;
import org.junit.jupiter.api.DynamicTest;
import org.junit.jupiter.api.TestFactory;

/**
 * One test program of the face under JUnit: its checks run in order (they share fixtures and
 * build on each other), then each label becomes a test that fails with the first failures under
 * it. A program that throws fails as a whole; one that kills the VM fails its fork. Each
 * program runs in a VM of its own (Surefire forks one per class).
 */
abstract class ProgramTest {
  /** The program, as its main would run it. */
  abstract void program() throws Throwable;

  @TestFactory
  Stream<DynamicTest> checks() throws Throwable {
    Check.startCollecting();
    program();
    List<DynamicTest> tests = new ArrayList<>();
    for (Map.Entry<String, List<String>> e : Check.collected().entrySet()) {
      List<String> failures = e.getValue();
      tests.add(DynamicTest.dynamicTest(e.getKey(), () -> {
        if (!failures.isEmpty()) Assertions.fail(String.join("\n", failures));
      }));
    }
    Assertions.assertFalse(tests.isEmpty(), "the program checked nothing");
    return tests.stream();
  }
}
