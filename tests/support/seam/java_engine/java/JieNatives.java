import com.quorvent.jie.DastAliasGenResult;

/** Natives the extension test registers: they stand in for the face's alias natives. */
public final class JieNatives {
  private JieNatives() {}

  public static native void addAlias(DastAliasGenResult result, String alias, int penalty);
}
