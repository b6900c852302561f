package com.quorvent.jie.check;

/** {@link MultiTests} under JUnit. */
class MultiTest extends ProgramTest {
  @Override
  void program() throws Throwable {
    MultiTests.main(new String[0]);
  }
}
