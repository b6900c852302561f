package com.quorvent.jie;

/** A search session over a record base. */
public class DastSession extends JieObject {
  /** The call modes of a query field; {@code cEnum} is the kernel's mode number. */
  public enum Mode {
    NOOP(-1), EMPTY(0), ARRAYOP(1), EXACT(2), COMPLETE(3), APPROX(4), DETECT(5), DETECT0(6),
    DETECT1(7), DETECT2(8), DETECT3(9), DETECT4(10), DETECT5(11), DETECT6(12), DETECT7(13),
    DETECT8(14), DETECT9(15), FS_DETECT(16), FS_COMPLETE(17);

    public final int cEnum;

    Mode(int value) {
      cEnum = value;
    }
  }

  /** How a session field shows alias values; the kernel value 0 means no display is set. */
  public enum AliasDisplay {
    ALL(1), FIRST(2), BEST(3), NONE(4), EVERYTHING(5), HIT(6);

    public final int cEnum;

    AliasDisplay(int value) {
      cEnum = value;
    }
  }

  public DastSession(long ref) {
    super(ref);
  }

  @Override
  public synchronized native void destroy(boolean immediate);

  public synchronized native void copyInstance(DastSession other);
}
