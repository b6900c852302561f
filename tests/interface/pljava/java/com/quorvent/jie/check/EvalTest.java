package com.quorvent.jie.check;

/** {@link EvalTests} under JUnit. */
class EvalTest extends ProgramTest {
  @Override
  void program() throws Throwable {
    EvalTests.main(new String[0]);
  }
}
