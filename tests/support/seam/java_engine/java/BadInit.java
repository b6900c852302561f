/** A class whose initializer throws. */
public class BadInit {
  static final int VALUE = Integer.parseInt("not a number");

  public BadInit() {}
}
