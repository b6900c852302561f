/** Lies only in a working directory, never on the class path. */
public class CwdOnly {}
