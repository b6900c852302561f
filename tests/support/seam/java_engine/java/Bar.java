/** A second script class. */
public class Bar {
  public Bar() {}

  public static int barOnly() {
    return 22;
  }

  public static int sessionInit(com.quorvent.jie.DastSession session) {
    return 5;
  }
}
