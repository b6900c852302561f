/** A class whose constructor throws. */
public class BadCtor {
  public BadCtor() {
    throw new IllegalStateException("constructor broke");
  }
}
