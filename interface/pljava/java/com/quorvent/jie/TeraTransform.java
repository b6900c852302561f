package com.quorvent.jie;

/** A text transform (phonetic codes, transliteration, stemming, chains of them). */
public class TeraTransform extends JieObject {
  public TeraTransform(long ref) {
    super(ref);
  }

  @Override
  public synchronized native void destroy(boolean immediate);

  public synchronized native void copyInstance(TeraTransform other);
}
