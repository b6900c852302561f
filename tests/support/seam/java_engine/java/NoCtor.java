/** A class without a constructor that takes nothing. */
public class NoCtor {
  public NoCtor(int value) {}
}
