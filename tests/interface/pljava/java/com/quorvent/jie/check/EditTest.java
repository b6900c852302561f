package com.quorvent.jie.check;

/** {@link EditTests} under JUnit. */
class EditTest extends ProgramTest {
  @Override
  void program() throws Throwable {
    EditTests.main(new String[0]);
  }
}
