package com.quorvent.jie.check;

/** {@link Loading} under JUnit, the case from -Dpljava.case as there. */
class LoadingTest extends ProgramTest {
  @Override
  void program() throws Throwable {
    Loading.main(new String[0]);
  }
}
