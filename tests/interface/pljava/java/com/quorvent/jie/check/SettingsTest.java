package com.quorvent.jie.check;

/** {@link SettingsTests} under JUnit. */
class SettingsTest extends ProgramTest {
  @Override
  void program() throws Throwable {
    SettingsTests.main(new String[0]);
  }
}
