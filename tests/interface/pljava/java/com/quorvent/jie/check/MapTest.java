package com.quorvent.jie.check;

/** {@link MapTests} under JUnit. */
class MapTest extends ProgramTest {
  @Override
  void program() throws Throwable {
    MapTests.main(new String[0]);
  }
}
