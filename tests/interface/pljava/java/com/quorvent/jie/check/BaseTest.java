package com.quorvent.jie.check;

/** {@link BaseTests} under JUnit. */
class BaseTest extends ProgramTest {
  @Override
  void program() throws Throwable {
    BaseTests.main(new String[0]);
  }
}
