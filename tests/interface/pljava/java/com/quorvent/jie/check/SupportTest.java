package com.quorvent.jie.check;

/** {@link SupportTests} under JUnit. */
class SupportTest extends ProgramTest {
  @Override
  void program() throws Throwable {
    SupportTests.main(new String[0]);
  }
}
