package com.quorvent.jie;

/** One alias of an index build: {@code from} may stand for {@code to} at {@code penalty}. */
public class JieAlias {
  public String to;
  public String from;
  public byte penalty;

  public JieAlias(String to, String from, byte penalty) {
    this.to = to;
    this.from = from;
    this.penalty = penalty;
  }
}
