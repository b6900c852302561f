package com.quorvent.jie;

/** One suggested record of a session result. */
public class DastSuggestion extends JieObject {
  public DastSuggestion(long ref) {
    super(ref);
  }

  @Override
  public native void destroy(boolean immediate);

  public native void copyInstance(DastSuggestion other);
}
