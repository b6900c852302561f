package com.quorvent.jie.check;

/** {@link AutoTests} under JUnit. */
class AutoTest extends ProgramTest {
  @Override
  void program() throws Throwable {
    AutoTests.main(new String[0]);
  }
}
