package com.quorvent.jie;

/**
 * A search session over a record base.
 *
 * <p>Threads: an object may be handed from one thread to another, but does not work on two
 * calls at once: calls on it (and on the objects taken from it) from several threads wait for
 * each other. {@link #close} may come from any thread at any time: a call running on the object
 * finishes first.
 */
public class DastSession extends JieObject {
  /** The call modes of a query field; {@code cEnum} is the kernel's mode number. */
  public enum Mode {
    /** No operation: the kernel's -1. */
    NOOP(-1),
    /** No query: the field is cleared. */
    EMPTY(0),
    /** A list of record ids and ranges. */
    ARRAYOP(1),
    /** Exact lookup. */
    EXACT(2),
    /** Completion of a prefix. */
    COMPLETE(3),
    /** Error-tolerant lookup. */
    APPROX(4),
    /** Detection at the default level. */
    DETECT(5),
    /** Detection at level 0. */
    DETECT0(6),
    /** Detection at level 1. */
    DETECT1(7),
    /** Detection at level 2. */
    DETECT2(8),
    /** Detection at level 3. */
    DETECT3(9),
    /** Detection at level 4. */
    DETECT4(10),
    /** Detection at level 5. */
    DETECT5(11),
    /** Detection at level 6. */
    DETECT6(12),
    /** Detection at level 7. */
    DETECT7(13),
    /** Detection at level 8. */
    DETECT8(14),
    /** Detection at level 9. */
    DETECT9(15),
    /** Free-search detection. */
    FS_DETECT(16),
    /** Free-search completion. */
    FS_COMPLETE(17);

    /** The kernel's number of the mode. */
    public final int cEnum;

    Mode(int value) {
      cEnum = value;
    }
  }

  /** How a session field shows alias values; the kernel value 0 means no display is set. */
  public enum AliasDisplay {
    /** All local aliases. */
    ALL(1),
    /** The first of several aliases of an entry. */
    FIRST(2),
    /** The best of several aliases of an entry. */
    BEST(3),
    /** No strings. */
    NONE(4),
    /** Global aliases shown as local ones. */
    EVERYTHING(5),
    /** Only the aliases that made a hit. */
    HIT(6);

    /** The kernel's number of the display. */
    public final int cEnum;

    AliasDisplay(int value) {
      cEnum = value;
    }
  }

  /**
   * A session over a record base, with an empty configuration.
   *
   * @param base the base; it lives at least as long as the session
   */
  public DastSession(DastBase base) {
    super(0);
    createInstance(base);
  }

  /**
   * The object natives make around a kernel session.
   *
   * @param ref the wrapper's address
   */
  DastSession(long ref) {
    super(ref);
  }

  private native void createInstance(DastBase base);

  // --- Commands -------------------------------------------------------------------------------

  /**
   * Searches all fields at once.
   *
   * @param queries one query per session field (not read for EMPTY)
   * @param modes one call mode per session field
   * @param delayTransform leaves result transforms and display functions unapplied
   * @return a new result
   * @throws NullPointerException for a null array, or a null element that is read
   * @throws IllegalArgumentException for an array of another length than the session's fields
   * @throws JieException "DastSession.search: No object returned" when the search makes none
   */
  public native DastResult search(String[] queries, Mode[] modes, boolean delayTransform);

  /**
   * Selects on every field with its query and mode.
   *
   * @param queries one query per session field
   * @param modes one call mode per session field
   * @return 0 or more
   */
  public native int multiSelect(String[] queries, Mode[] modes);

  /**
   * Sets query and mode of one field and makes it the current field.
   *
   * @param field the session field
   * @param query the query
   * @param mode the call mode; EMPTY clears the field
   * @param force processes the query at once
   * @return 0
   */
  public native int update(String field, String query, Mode mode, boolean force);

  /**
   * {@code update} without force, then the field's candidates and all statuses.
   *
   * @param field the session field
   * @param query the query
   * @param mode the call mode
   * @return a new result
   */
  public native DastResult updateResult(String field, String query, Mode mode);

  /**
   * @param field the session field that narrows the context
   * @return 0 or more
   */
  public native int select(String field);

  /**
   * @param fields the session fields taken out of the context
   * @return 0 or more
   */
  public native int deselect(String[] fields);

  /**
   * @param field the session field cleared
   * @param reevalVolatile re-evaluates volatile selections
   * @return 0
   */
  public native int clear(String field, boolean reevalVolatile);

  /** @return 0: every field cleared, the cached result and the context released */
  public native int clearAll();

  /** @return 2 after releasing restrictions, 0 when there were none */
  public native int clearContext();

  /** @return 0: the cached result deleted */
  public native int clearCachedResult();

  /**
   * Counts the values of a field over the context.
   *
   * @param field the session field counted
   * @param query the restriction on it ("" none)
   * @param mode the restriction's mode (EMPTY none)
   * @param freqSort sorts by frequency
   * @param reverse reverses the order
   * @param group groups into ranges
   * @param relation "SUM", "MIN", "MAX" or "DEDUP", or null
   * @param relField the related session field, or null
   * @param disableBlank no candidate without a string
   * @param dedupAliases a record once across its local aliases
   * @param groupEquidistant equidistant grouping
   * @param collapseNumeric collapses numeric values
   * @param enforceGroups the number of groups (below 1 none); also the number of candidates
   * @param removeEmpty removes empty groups
   * @param minValue the minimum quality (negative: the default combination's)
   * @param numCands the number of candidates (negative: the default combination's)
   * @param maxDist the maximum quality spread (negative: the default combination's)
   * @return a new result
   */
  public native DastResult count(String field, String query, Mode mode, boolean freqSort,
      boolean reverse, boolean group, String relation, String relField, boolean disableBlank,
      boolean dedupAliases, boolean groupEquidistant, boolean collapseNumeric, int enforceGroups,
      boolean removeEmpty, int minValue, int numCands, int maxDist);

  /**
   * Records of a list or of the context, sorted.
   *
   * @param recordList ids and ranges ("1-3|7"), or null for the context
   * @param reverse descending
   * @param sortField the sort keys, or null
   * @param from the first position
   * @param to the end position (-1 open)
   * @param sortAbstr a constant named MIN or MAX, any other or null the first member
   * @return a new result
   */
  public native DastResult getRow(String recordList, boolean reverse, String sortField, int from,
      int to, Enum<?> sortAbstr);

  /**
   * @param suggest asks for suggestions
   * @return a new result after one command back
   */
  public native DastResult undo(boolean suggest);

  /**
   * @param suggest asks for suggestions
   * @return a new result after one command forth
   */
  public native DastResult redo(boolean suggest);

  /**
   * Suggestions from the cached result, or a new evaluation.
   *
   * @param delayTransform leaves result transforms unapplied
   * @param logic a logic in place of the combination's, or null
   * @param from the first suggestion
   * @param to the end (negative: all)
   * @return a new result
   */
  public native DastResult suggest(boolean delayTransform, String logic, int from, int to);

  /** @return a new empty result with the session status */
  public native DastResult result();

  /**
   * @param field the session field
   * @return a new result with a sample of the field's candidates
   */
  public native DastResult generateSample(String field);

  /**
   * Gives the session a result as its cached one; the Java object reaches it no longer.
   *
   * @param result the result taken over
   * @return 0, or -1 when objects taken from the result are still alive
   */
  public native int cache(DastResult result);

  /** @return the cached result, still the session's; invalid once the session drops it */
  public native DastResult getCachedResult();

  /**
   * @param from the first suggestion
   * @param to the end; (0, -1) hands the cached result itself over
   * @return a new result over the cached suggestions
   */
  public native DastResult view(int from, int to);

  /** @return a copy of the session that shares its snapshot */
  @Override
  public native DastSession clone();

  /**
   * @param id the combination's index
   * @return 1 switched, 0 active already
   */
  public native int switchCombination(int id);

  /**
   * @param combiName the combination's name
   * @return 1 switched, 0 active already
   */
  public native int switchActiveCombination(String combiName);

  /** @return whether the session timer runs */
  public native boolean isTimerRunning();

  // --- Configuration and inspection -----------------------------------------------------------

  /**
   * @param ses_file the session template file
   * @return 0
   */
  public native int configure(String ses_file);

  /**
   * @param config the session template text
   * @param reporter the reporter of its failures, or null
   * @return 0
   */
  public native int configSession(String config, AceReporter reporter);

  /**
   * @param fieldName the new session field
   * @param indexField the base field it is bound to
   * @return 0
   */
  public native int addSessionField(String fieldName, String indexField);

  /** @return the number of session fields */
  public native int getNumFields();

  /** @return the names of the session fields in index order */
  public native String[] getFieldNames();

  /**
   * @param fieldIndex the field's index
   * @return its name
   */
  public native String getFieldName(int fieldIndex);

  /**
   * @param fieldName the field's name
   * @return its index
   */
  public native int getFieldIndex(String fieldName);

  /**
   * @param fieldIndex the field's index
   * @return its current query, "" for none
   */
  public native String getFieldQuery(int fieldIndex);

  /**
   * @param fieldIndex the field's index
   * @return its current mode, NOOP for none, null outside the fields
   */
  public native Mode getFieldMode(int fieldIndex);

  /**
   * @param field the session field
   * @param weight 0 to 255
   * @return weight
   */
  public native int setFieldWeight(String field, int weight);

  /**
   * @param fieldName the session field
   * @return its weight
   */
  public native int getFieldWeight(String fieldName);

  /**
   * Limits, result type and weights at once; a negative limit or type is left as it is.
   *
   * @param minConf the minimum quality
   * @param maxDist the maximum distance
   * @param numSuggs the number of suggestions
   * @param resultType the result type
   * @param weights one weight from 0 to 255 per session field
   * @return 0
   */
  public native int setGlobals(int minConf, int maxDist, int numSuggs, int resultType,
      int[] weights);

  /**
   * @param minConf the session's minimum quality
   * @return minConf
   */
  public native int setMinConf(int minConf);

  /**
   * @param maxDist the session's maximum distance
   * @return maxDist
   */
  public native int setMaxDist(int maxDist);

  /**
   * @param numSuggs the session's number of suggestions
   * @return numSuggs
   */
  public native int setNumSuggs(int numSuggs);

  /** @return the minimum quality in force */
  public native int getMinConf();

  /** @return the maximum distance in force */
  public native int getMaxDist();

  /** @return the number of suggestions in force */
  public native int getNumSuggs();

  /**
   * @param resultType the bits of what a result carries
   * @return resultType
   */
  public native int setResultType(int resultType);

  /** @return the result type */
  public native int getResultType();

  /**
   * @param runTime the run-time limit in ms (0 or less keeps it)
   * @return the limit in force
   */
  public native int setRunTime(int runTime);

  /**
   * @param logic the active combination's new logic
   * @return the parser's answer
   */
  public native int setLogic(String logic);

  /** @return the active combination's logic */
  public native String getLogic();

  /** @return the number of combinations */
  public native int getNumCombi();

  /**
   * @param index the combination's index
   * @return its name
   */
  public native String getCombinationName(int index);

  /**
   * @param mode a call mode name or token
   * @return its kernel value, -1 (no exception) for none
   */
  public static native int getCallMode(String mode);

  /**
   * @param mode an alias display name
   * @return its kernel value, 0 for none
   */
  public static native int getAliasDisplay(String mode);

  @Override
  public synchronized native void destroy(boolean immediate);

  /**
   * This object takes over what the other owned.
   *
   * @param other the session copied
   */
  public synchronized native void copyInstance(DastSession other);

  /**
   * Searches through the assessment rules.
   *
   * @param queries one query per session field
   * @param modes one call mode per session field
   * @return a new result with the category, or null (no exception) for unusable arrays
   */
  public native DastResult assess(String[] queries, Mode[] modes);

  /**
   * Counts every field with a mode against the others' selections.
   *
   * @param queries one query per session field
   * @param modes one call mode per session field
   * @param freqSort one flag per session field, or null
   * @param reverse one flag per session field, or null
   * @param maxAlt the most candidates per field
   * @param noBlank no candidate for empty values
   * @return a new result, or null (no exception) for unusable query arrays
   */
  public native DastResult crossCount(String[] queries, Mode[] modes, boolean[] freqSort,
      boolean[] reverse, int maxAlt, boolean noBlank);

  /**
   * @param field the session field
   * @param global makes the restriction global
   * @return 0 or more
   */
  public native int dedup(String field, boolean global);

  /**
   * @param field the session field
   * @return 0 or more
   */
  public native int widen(String field);

  /**
   * @param field the session field whose result survives context changes
   * @return 0
   */
  public native int persistResult(String field);

  /**
   * @param fieldFrom the source field
   * @param fieldTo the target field
   * @return 0
   */
  public native int copyResult(String fieldFrom, String fieldTo);

  /**
   * @param fieldName the session field
   * @param value true: the field only soft-selects
   * @return 1
   */
  public native int inhibitSelect(String fieldName, boolean value);

  /**
   * @param field_name the session field
   * @param qual the quality
   * @param empty the empty-value confidence instead, when set
   * @return the rescaled quality
   */
  public native int reshapeQuality(String field_name, int qual, boolean empty);

  /**
   * @param sessionFieldName the session field
   * @param entryString the exact value
   * @return its occurrences, disregarding the context
   */
  public native int getTotalCount(String sessionFieldName, String entryString);

  /**
   * @param sessionFieldIdx the session field's index
   * @param entryString the exact value
   * @return its occurrences, disregarding the context
   */
  public native int getTotalCountByIdx(int sessionFieldIdx, String entryString);

  /**
   * @param reporter the reporter, or null
   * @return the combination "default" over all fields, a part of this session
   */
  public native DastCombination createDefaultCombination(AceReporter reporter);

  /**
   * @param precisionLevel 0 to 9
   * @return 0
   */
  public native int resetTimer(int precisionLevel);

  /**
   * @param percent per cent of the remaining time
   * @return the timer's answer
   */
  public native int limitTime(double percent);

  /** @return the remaining time in ms */
  public native int getRemainingTime();

  /** @return the usable time in ms */
  public native int getUsableTime();

  /** @return the number of the base's fields */
  public native int getNumBuildFields();

  /** @return the number of the base's records */
  public native int getNumRecords();

  /** @return the base's encoding */
  public native String getEncoding();

  /**
   * @param fieldName a base field
   * @return its build index
   */
  public native int getBuildIndex(String fieldName);

  /**
   * @param field the session field
   * @param value the empty-value confidence, kept as a 16-bit number
   * @return 1
   */
  public native int setFieldDefValue(String field, int value);

  /**
   * @param field the session field
   * @param penalty the rescaling penalty
   * @return 1
   */
  public native int setFieldPenalty(String field, int penalty);

  /**
   * @param field the session field
   * @return its rescaling penalty
   */
  public native int getFieldPenalty(String field);

  /**
   * @param field the session field
   * @param rescale the rescale threshold
   * @return 0
   */
  public native int setFieldRescale(String field, int rescale);

  /**
   * @param field the session field
   * @return its rescale threshold
   */
  public native int getFieldRescale(String field);

  /**
   * @param field the session field
   * @param shape IDENTITY, MANDATORY, OPTIONAL, FILTER, NOT, CUSTOM or RESCALE
   * @return 0
   */
  public native int setFieldShape(String field, String shape);

  /**
   * @param field the session field
   * @return its rescale shape's name
   */
  public native String getFieldShape(String field);

  /**
   * @param fieldName the session field
   * @param transform the transform's name ("A&lt;B" chains); "" removes the field's transform
   * @return 0
   * @throws JieException for an unknown field or a name no transform takes (the message lists
   *     the names allowed); the field keeps its transform
   */
  public native int setQueryTransform(String fieldName, String transform);

  /**
   * @param fieldName the session field
   * @param transform the transform's name ("A&lt;B" chains); "" removes the field's transform
   * @return 0
   * @throws JieException for an unknown field or a name no transform takes (the message lists
   *     the names allowed); the field keeps its transform
   */
  public native int setResultTransform(String fieldName, String transform);

  /**
   * @param fieldName the session field
   * @param display how it shows alias values
   * @return 0
   */
  public native int setFieldDisplay(String fieldName, AliasDisplay display);

  /**
   * @param fieldName the session field
   * @return how it shows alias values, null (no exception) when none is set
   */
  public native AliasDisplay getFieldDisplay(String fieldName);

  /**
   * @param fieldName the session field
   * @param value not 0: records apply the query's display function
   * @return 1
   */
  public native int useDisplay(String fieldName, int value);

  /**
   * @param order session field names joined by "|", each with ":QUALITY" or ":REVERSE"
   * @return 0
   */
  public native int setSortOrder(String order);

  /**
   * @param fieldName the session field
   * @return the name of its matching method
   */
  public native String getFieldMethod(String fieldName);

  /**
   * @param fieldName the session field
   * @return its property bits
   */
  public native int getFieldProperties(String fieldName);

  /**
   * @param fieldName the session field
   * @return the build index of its base field
   */
  public native int getRelatedIndex(String fieldName);

  /**
   * @param fieldName the session field
   * @return the number of distinct values of its base field
   */
  public native int getFieldNumUnique(String fieldName);

  /** @return the query summary: per field its mode character and query, joined by "." */
  public native String getSummary();

  /** @return the assessment id field's name, null (no exception) for none */
  public native String getAssessIdField();

  /** @return the rule file's name, null (no exception) for none */
  public native String getRuleFile();

  /** @return the script function's name */
  public native String getScriptFunction();

  /** @return the session template's name */
  public native String getSessionName();

  /**
   * @param field the session field that tells records apart in assessments
   * @return 0
   */
  public native int setAssessIdField(String field);

  /**
   * @param function the script function of script recall
   * @return 0
   */
  public native int setScriptFunction(String function);

  /**
   * @param rule_file the assessment rule file
   * @param reporter the reporter of its failures, or null
   * @return 0
   */
  public native int loadAssessLogic(String rule_file, AceReporter reporter);

  /** @return whether the session's auto flag is above 0 */
  public native boolean isAuto();

  /**
   * @param comb the combination's name
   * @return the combination, a part of this session
   */
  public native DastCombination getCombination(String comb);

  /**
   * @param res a result whose transforms and display functions were delayed
   * @return 0
   */
  public native int transformRes(DastResult res);

  /**
   * @param teaser the teaser that takes the field's candidates
   * @param field the session field
   * @param withAlias with their aliases
   * @param minValue the least value of a candidate added
   * @return 0
   */
  public native int fillTeaser(DastTeaser teaser, String field, boolean withAlias, int minValue);

  /**
   * @param cfield the control field
   * @param ifield the free-form input field whose alternatives are searched
   * @param mode the control field's recall mode by name
   * @return the number of alternatives
   */
  public native int evaluateFlexformAlternatives(String cfield, String ifield, String mode);

  // --- Free-form fields, external structures and abstraction ---------------------------------

  /**
   * Adds free-search fields to a session field that has only its primary base field.
   *
   * @param field the session field
   * @param fields the base fields searched besides it, in order
   * @return their number; -1 for no names, an unknown name or a second call on the field
   */
  public native int setFreeSearchFields(String field, String[] fields);

  /**
   * @param field the session field
   * @param freeSearchField the base field of one of its evaluation fields
   * @param rescale the rescale threshold
   * @return 0; -1 for an unknown field or evaluation field
   */
  public native int setFreeSearchRescale(String field, String freeSearchField, int rescale);

  /**
   * @param field the session field
   * @param freeSearchField the base field of one of its evaluation fields
   * @param shape the rescale shape by name
   * @return 0; -1 for an unknown field or evaluation field
   */
  public native int setFreeSearchShape(String field, String freeSearchField, String shape);

  /**
   * @param field the session field
   * @param freeSearchField the base field of one of its evaluation fields
   * @return the name of its rescale shape
   */
  public native String getFreeSearchShape(String field, String freeSearchField);

  /**
   * @param field the session field
   * @param freeSearchField the base field of one of its evaluation fields
   * @return its rescale threshold
   */
  public native int getFreeSearchRescale(String field, String freeSearchField);

  /**
   * @param fieldname the session field
   * @return the base field indexes of its evaluation fields, primary first; null (no
   *     exception) for a name that is no session field
   */
  public native int[] getFlexformFields(String fieldname);

  /**
   * Sets the weight of one output field of a free-form field; a control field that is not
   * free-form or no session field raises {@link JieException}.
   *
   * @param controlField the free-form session field
   * @param outputField the output field's name
   * @param weight the weight, 0 to 255
   * @return the weight; -1 (no exception, the kernel's warning) for an unknown output name
   */
  public native int setFlexFormOutputWeight(String controlField, String outputField, int weight);

  /**
   * @param fieldIndex a free-form session field
   * @return its free-form configuration, an inner object that keeps this session alive
   */
  public native DareFlexConfig getFlexConfig(int fieldIndex);

  /**
   * @param fieldIndex a session field
   * @return the number of output fields of a free-form field; 0 for another field
   */
  public native int getNumFlexOutputFields(int fieldIndex);

  /**
   * @param fieldIndex a session field
   * @param outputIndex an output field of its free-form configuration
   * @return the output field's weight; 0 for a field that is not free-form, -1 for an output
   *     index outside its outputs
   */
  public native int getFlexOutputFieldWeight(int fieldIndex, int outputIndex);

  /**
   * @param fieldIndex a free-form session field
   * @param outputIndex an output field of its free-form configuration
   * @return the output field's name
   */
  public native String getFlexOutputFieldName(int fieldIndex, int outputIndex);

  /**
   * @param identifier the name the automaton was registered under
   * @return the automaton, an inner object that keeps this session alive
   */
  public native TeraAuto getExternalAutoRef(String identifier);

  /**
   * @param identifier the name the edit index was registered under
   * @return the edit index, an inner object that keeps this session alive
   */
  public native TeraEdit getExternalEditRef(String identifier);

  /**
   * @param identifier the name the string table was registered under
   * @return the string table, an inner object that keeps this session alive
   */
  public native TeraIndex getExternalIndexRef(String identifier);

  /**
   * @param identifier the name the multi-word index was registered under
   * @return the multi-word index, an inner object that keeps this session alive
   */
  public native TeraMulti getExternalMultiRef(String identifier);

  /**
   * Folds the records at the level of the interval fields among the named fields' base fields.
   *
   * @param fieldNames session field names, at most 255; null or none for every interval field
   * @return 0; -1 when no interval field remains or for a null name
   */
  public native int setAbstraction(String[] fieldNames);

  /**
   * @param name session field names joined by "&amp;"; null or empty for every interval field
   * @return 0; -1 when no interval field remains
   */
  public native int setAbstractionLevel(String name);

  /** @return 0, after the session works on single records again */
  public native int clearAbstraction();

  /**
   * Adds or replaces one context sort key.
   *
   * @param sortField a session field name, a leading "+" or "-" dropped
   * @param sortMode a constant named MIN or MAX; any other or null sorts by the first value
   * @return the number of keys
   */
  public native int addContextSortKey(String sortField, Enum<?> sortMode);

  /** @return the number of context sort keys removed */
  public native int clearContextSortKey();

  /** @return the number of records in the session's context (no exception) */
  public native int getContextSize();
}
