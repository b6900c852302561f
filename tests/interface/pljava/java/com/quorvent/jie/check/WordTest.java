package com.quorvent.jie.check;

/** {@link WordTests} under JUnit. */
class WordTest extends ProgramTest {
  @Override
  void program() throws Throwable {
    WordTests.main(new String[0]);
  }
}
