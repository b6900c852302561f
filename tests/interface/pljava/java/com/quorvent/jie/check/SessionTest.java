package com.quorvent.jie.check;

/** {@link SessionTests} under JUnit. */
class SessionTest extends ProgramTest {
  @Override
  void program() throws Throwable {
    SessionTests.main(new String[0]);
  }
}
