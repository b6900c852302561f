package com.quorvent.jie.check;

/** {@link ResultTests} under JUnit. */
class ResultTest extends ProgramTest {
  @Override
  void program() throws Throwable {
    ResultTests.main(new String[0]);
  }
}
