package com.quorvent.jie;

/** The kernel's reporter: where a kernel object sends its error lines, warnings and progress. */
public class AceReporter extends JieObject {
  public AceReporter(long ref) {
    super(ref);
  }

  @Override
  public native void destroy(boolean immediate);

  public native void copyInstance(AceReporter other);
}
