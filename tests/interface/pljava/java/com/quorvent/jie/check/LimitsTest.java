package com.quorvent.jie.check;

/** {@link LimitsTests} under JUnit. */
class LimitsTest extends ProgramTest {
  @Override
  void program() throws Throwable {
    LimitsTests.main(new String[0]);
  }
}
