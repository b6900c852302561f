package com.quorvent.jie.check;

/** {@link UtilityTests} under JUnit. */
class UtilityTest extends ProgramTest {
  @Override
  void program() throws Throwable {
    UtilityTests.main(new String[0]);
  }
}
