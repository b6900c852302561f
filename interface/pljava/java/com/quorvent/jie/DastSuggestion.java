package com.quorvent.jie;

/** One suggested record of a session result. */
public class DastSuggestion extends JieObject {
  public DastSuggestion(long ref) {
    super(ref);
  }

  @Override
  public synchronized native void destroy(boolean immediate);

  public synchronized native void copyInstance(DastSuggestion other);
}
