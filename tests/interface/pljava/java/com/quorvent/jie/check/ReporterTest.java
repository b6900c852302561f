package com.quorvent.jie.check;

/** {@link ReporterTests} under JUnit. */
class ReporterTest extends ProgramTest {
  @Override
  void program() throws Throwable {
    ReporterTests.main(new String[0]);
  }
}
