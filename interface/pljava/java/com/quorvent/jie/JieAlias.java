package com.quorvent.jie;

/**
 * One alias of an index build: {@code from} may stand for {@code to} at {@code penalty}. A plain
 * value holder: not safe to change while another thread reads it.
 */
public class JieAlias {
  /** The word the alias stands for. */
  public String to;
  /** The word that may stand for {@link #to}. */
  public String from;
  /** The penalty of taking {@link #from} for {@link #to}. */
  public byte penalty;

  /**
   * An alias.
   *
   * @param to the word the alias stands for
   * @param from the word that may stand for it
   * @param penalty the penalty of taking one for the other
   */
  public JieAlias(String to, String from, byte penalty) {
    this.to = to;
    this.from = from;
    this.penalty = penalty;
  }
}
