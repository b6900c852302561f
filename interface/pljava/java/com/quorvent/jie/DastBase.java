package com.quorvent.jie;

/**
 * A record base: named fields with their types and matching methods, built from a TAB-separated
 * data file, with its per-field access structures, saved to and loaded from a file or a byte
 * array. Every int result that is negative raises {@link JieException} "Negative value
 * returned" and is still returned; a null argument not marked "may be null" raises
 * {@link NullPointerException} with the parameter's name. The kernel base is reference-counted:
 * destroying this object drops its reference, and a session kept on the base keeps it alive.
 *
 * <p>Threads: Sessions over one base may search on several threads at once, each registered with
 * {@link AceThreadSafe}; the base's own calls from several threads wait for each other, but
 * building, loading and configuring it while its sessions search need the caller's own lock.
 */
public class DastBase extends JieObject {
  /** How a base or access file is loaded; {@code cEnum} is the kernel's load mode. */
  public enum Memory {
    /** Read into memory. */
    LOADED(0),
    /** Mapped from the file. */
    MAPPED(1),
    /** Mapped and locked in memory. */
    LOCKED(2),
    /** Mapped, every page touched once. */
    TOUCHED(3);

    /** The kernel's number of the mode. */
    public final int cEnum;

    Memory(int value) {
      cEnum = value;
    }
  }

  /**
   * An empty base with one field per name, owned by this object.
   *
   * @param version the base's version text
   * @param names the field names, none null
   * @param access_dir the directory of the access files
   */
  public DastBase(String version, String[] names, String access_dir) {
    super(0);
    createInstance(version, names, access_dir);
  }

  /**
   * Natives make their objects through this constructor.
   *
   * @param ref 0
   */
  DastBase(long ref) {
    super(ref);
  }

  private native void createInstance(String version, String[] names, String access_dir);

  @Override
  public synchronized native void destroy(boolean immediate);

  /**
   * Takes over what {@code other} owns; both objects then reach the same base.
   *
   * @param other the base to take over
   */
  public synchronized native void copyInstance(DastBase other);

  /**
   * The kernel load mode of a constant's name.
   *
   * @param mode the name
   * @return 0 for "LOADED", 1 for "MAPPED", 2 for any other name
   */
  public static native int getMemMode(String mode);

  /**
   * Gives the field its type and global aliases.
   *
   * @param field_name the field
   * @param type featureset|interval|indexing|storage, such as "BASIC|CHANGING|FULL|INDEXED"
   * @param aliases the global aliases; may be null
   * @param collation the collation; may be null
   * @param report where a refused type is reported; may be null (the default reporter)
   * @return 0
   */
  public native int assignInternal(String field_name, String type, JieAlias[] aliases,
      String collation, AceReporter report);

  /**
   * Builds the base from a TAB-separated data file.
   *
   * @param filename the data file
   * @param sort_type the sort level, such as "NONE"
   * @param report the progress reporter; may be null (the default reporter)
   * @return 0
   */
  public native int make(String filename, String sort_type, AceReporter report);

  /**
   * Identity matching on the field (an automaton index).
   *
   * @param field_name the field
   * @param map the character map
   * @param maxEdit the most edits a match may have
   * @return the field's index
   */
  public native int configureIdent(String field_name, TeraMap map, int maxEdit);

  /**
   * Term matching on the field (an error-tolerant word index).
   *
   * @param field_name the field
   * @param map the character map
   * @return the field's index
   */
  public native int configureTerm(String field_name, TeraMap map);

  /**
   * Phrase matching on the field (a multi-word index).
   *
   * @param field_name the field
   * @param map the character map
   * @param separators the word separators added to the map's; no unbalanced braces
   * @param alias_file the single-word alias file; may be null (none); no unbalanced braces
   * @return the field's index
   */
  public native int configurePhrase(String field_name, TeraMap map, String separators,
      String alias_file);

  /**
   * Integer keys on the field.
   *
   * @param field_name the field
   * @return the field's index
   */
  public native int configureInteger(String field_name);

  /**
   * Floating-point keys on the field.
   *
   * @param field_name the field
   * @return the field's index
   */
  public native int configureDouble(String field_name);

  /**
   * Deletes the access structure of a field with primary access.
   *
   * @param field the field's index
   * @return 1 when one was deleted, else 0 (also for an index outside the fields)
   */
  public native int deleteAccess(int field);

  /**
   * Builds the access structure of one field.
   *
   * @param field the field's index
   * @param report the progress reporter; null for the default one
   * @return 0; -1 for an index outside the fields, -2 for a method without primary access
   */
  public native int makeAccess(int field, AceReporter report);

  /**
   * Builds the access structures of every field and detector.
   *
   * @param report the progress reporter; null for the default one
   * @return 0
   */
  public native int makeAllAccess(AceReporter report);

  /**
   * The saved form of the base.
   *
   * @return a new byte array
   */
  public native byte[] toBuffer();

  /**
   * A base read from its saved form, owned by the new object.
   *
   * @param buffer the saved form
   * @return the base
   */
  public static native DastBase fromBuffer(byte[] buffer);

  /**
   * Saves the base.
   *
   * @param filename the base file
   * @param report the reporter; may be null
   * @return 0
   */
  public native int dump(String filename, AceReporter report);

  /**
   * Reads a base file into this object's base.
   *
   * @param filename the base file
   * @param mode how the file is brought into memory
   * @return 0
   */
  public native int load(String filename, Memory mode);

  /**
   * Loads the access file of a field.
   *
   * @param fieldname the field
   * @param filename the access file
   * @param mode how the file is brought into memory
   * @return 0; -1 when the field is no index field
   */
  public native int loadAccess(String fieldname, String filename, Memory mode);

  /**
   * The number of static records.
   *
   * @return the kernel's count
   */
  public native int numRecords();
}
