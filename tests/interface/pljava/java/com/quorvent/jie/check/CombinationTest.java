package com.quorvent.jie.check;

/** {@link CombinationTests} under JUnit. */
class CombinationTest extends ProgramTest {
  @Override
  void program() throws Throwable {
    CombinationTests.main(new String[0]);
  }
}
