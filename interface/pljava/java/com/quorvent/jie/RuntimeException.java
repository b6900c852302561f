package com.quorvent.jie;

/** A failure of a kernel call raised by a native. */
public class RuntimeException extends java.lang.RuntimeException {
  private static final long serialVersionUID = 1L;

  public RuntimeException(String message) {
    super(message);
  }
}
