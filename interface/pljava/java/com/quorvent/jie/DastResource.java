package com.quorvent.jie;

/**
 * The process-wide scoring and detection settings of the kernel: the base model of the BIAS
 * model and the inner model of VAR, the default model of a mode, the ten detect levels
 * DETECT0 to DETECT9 (edit detection, geo detection and the custom recall options of the VOTE,
 * DATE, SWITCH, PRUNE, DOUBLE, FLAGS and PREMISE methods), the length bias, the reference date
 * of relative dates, the alias overlap, the plus weight of the field logic, the pessimism of a
 * field and the default biggest group of lookup results. Every value is read by the bases,
 * sessions and lookups that run after the change. The settings are not locked against
 * searching threads: set them before such threads start. A negative int, a null string or a
 * null array raises {@link JieException} ("Negative value returned", "No string returned",
 * "No array returned"); a null object argument raises {@link NullPointerException} named after
 * the parameter.
 */
public final class DastResource {
  static {
    JieLibrary.touch();
  }

  private DastResource() {}

  /**
   * The base model of the BIAS and SWAP_BIAS models (initially MAXIMUM).
   *
   * @return the model, null when it has no name
   */
  public static native TeraEval.Model getBiasBaseModel();

  /**
   * The bias of a query length (lengths above 255 take the bias of 255).
   *
   * @param length the query length
   * @return the bias; -1 for a negative length (a negative bias raises as well)
   */
  public static native int getLengthBias(int length);

  /**
   * The default model of a matching mode.
   *
   * @param algorithm the mode
   * @return the model number, 0 to 20
   * @throws NullPointerException "algorithm"
   */
  public static native int defaultModel(TeraEval.Algo algorithm);

  /**
   * Sets the base model of the BIAS model.
   *
   * @param model the model; BIAS cannot be its own base
   * @return 0, or -1 (raised, the base unchanged) for a model the kernel refuses
   * @throws NullPointerException "model"
   */
  public static native int setBiasBaseModel(TeraEval.Model model);

  /**
   * Sets the inner model of the VAR model.
   *
   * @param model the model; VAR cannot be its own inner model
   * @return 0, or -1 (raised, unchanged) for a model the kernel refuses
   * @throws NullPointerException "model"
   */
  public static native int setVarModel(TeraEval.Model model);

  /**
   * The name of the inner model of the VAR model (initially "UNION").
   *
   * @return the model's name
   */
  public static native String getVarModel();

  /**
   * Changes the edit-detection row of a detect level: a null enum and -1 leave a value as it
   * is; a mode alone brings its default model.
   *
   * @param n the level, 0 to 9
   * @param algorithm the matching mode, or null
   * @param model the scoring model, or null
   * @param minValue the minimum quality
   * @param maxDist the maximum distance
   * @param numCands the number of candidates
   * @param phonetics the phonetics flag (non-zero: on)
   * @param transpose the transposition flag (non-zero: on)
   * @return the row now: mode, model, minimum, distance, candidates ("-1" where the method
   *     keeps its own), then "TRUE" or "FALSE" for transposition and for phonetics, in this
   *     order; null (raised) for a level outside 0 to 9, nothing changed
   */
  public static native String[] setEditDetect(int n, TeraEval.Algo algorithm,
      TeraEval.Model model, int minValue, int maxDist, int numCands, int phonetics,
      int transpose);

  /**
   * Changes the geo detection of a level; -1 leaves a value as it is.
   *
   * @param n the level, 0 to 9
   * @param halfDist the half distance
   * @param hitCircle the hit circle
   * @return the level's half distance and hit circle now; null (raised) for a level outside 0
   *     to 9, nothing changed
   */
  public static native int[] setGeoDetect(int n, int halfDist, int hitCircle);

  /**
   * Sets the half distance of a geo detect level.
   *
   * @param n the level, 0 to 9
   * @param units the half distance
   * @return 0, or -1 (raised) for a level outside 0 to 9
   */
  public static native int setGeoDetectHalfDist(int n, int units);

  /**
   * Sets the hit circle of a geo detect level.
   *
   * @param n the level, 0 to 9
   * @param units the hit circle
   * @return 0, or -1 (raised) for a level outside 0 to 9
   */
  public static native int setGeoDetectHitCircle(int n, int units);

  /**
   * Sets the bias of the query lengths from {@code from} to {@code to - 1}.
   *
   * @param value the bias, -100 to 255
   * @param from the first length
   * @param to the length behind the last
   * @return the value (a negative one is stored and raised); -1 (raised, nothing changed) for a
   *     value outside -100 to 255
   */
  public static native int setLengthBias(int value, int from, int to);

  /**
   * Sets the reference day of relative dates.
   *
   * @param date a full date, or "" for the day of each query
   * @return 0, or -1 (raised, unchanged) for a text that is no date
   * @throws NullPointerException "date"
   */
  public static native int setRefDate(String date);

  /**
   * Sets the alias overlap of lookup results.
   *
   * @param overlap the overlap, 0 to 100
   * @return 0, or -1 (raised, unchanged) outside 0 to 100
   */
  public static native int setAliasOverlap(int overlap);

  /**
   * The alias overlap of lookup results.
   *
   * @return the overlap
   */
  public static native int getAliasOverlap();

  /**
   * Sets the weight of the OR part of a plus group for logic configurations made afterwards.
   *
   * @param weight the weight, 0 to 100
   * @return the weight in force: the new one, or the unchanged one (without exception) for a
   *     weight outside 0 to 100
   */
  public static native int setLogicPlusWeight(int weight);

  /**
   * Lowers the base value of a session field in evaluation.
   *
   * @param fieldIndex the base field id, 0 to 63
   * @param percentage the pessimism, 0 to 100
   * @return 0, or -1 (raised after the kernel's warning, unchanged) for either outside its range
   */
  public static native int setFieldPessimism(int fieldIndex, int percentage);

  /**
   * Sets the biggest group of the lookup results made afterwards (0: the default 10000).
   *
   * @param value the biggest group
   * @return 0
   */
  public static native int setDefaultBiggestGroup(int value);

  /**
   * Sets the custom recall options of the VOTE strategy on a detect level.
   *
   * @param mode DETECT0 to DETECT9
   * @param configuration the option text
   * @return the level, or -1 (raised, the level unchanged) for another mode or a refused text
   * @throws NullPointerException "mode", then "configuration"
   */
  public static native int setCustomVote(DastSession.Mode mode, String configuration);

  /**
   * Sets the custom recall options of the DATE method on a detect level.
   *
   * @param mode DETECT0 to DETECT9
   * @param configuration the option text
   * @return the level, or -1 (raised, the level unchanged) for another mode or a refused text
   * @throws NullPointerException "mode", then "configuration"
   */
  public static native int setCustomDate(DastSession.Mode mode, String configuration);

  /**
   * Sets the custom recall options of the SWITCH strategy on a detect level.
   *
   * @param mode DETECT0 to DETECT9
   * @param configuration the option text
   * @return the level, or -1 (raised, the level unchanged) for another mode or a refused text
   * @throws NullPointerException "mode", then "configuration"
   */
  public static native int setCustomSwitch(DastSession.Mode mode, String configuration);

  /**
   * Sets the custom recall options of the PRUNE strategy on a detect level.
   *
   * @param mode DETECT0 to DETECT9
   * @param configuration the option text
   * @return the level, or -1 (raised, the level unchanged) for another mode or a refused text
   * @throws NullPointerException "mode", then "configuration"
   */
  public static native int setCustomPrune(DastSession.Mode mode, String configuration);

  /**
   * Sets the custom recall options of the DOUBLE method on a detect level.
   *
   * @param mode DETECT0 to DETECT9
   * @param configuration the option text
   * @return the level, or -1 (raised, the level unchanged) for another mode or a refused text
   * @throws NullPointerException "mode", then "configuration"
   */
  public static native int setCustomDouble(DastSession.Mode mode, String configuration);

  /**
   * Sets the custom recall options of the FLAGS method on a detect level.
   *
   * @param mode DETECT0 to DETECT9
   * @param configuration the option text
   * @return the level, or -1 (raised, the level unchanged) for another mode or a refused text
   * @throws NullPointerException "mode", then "configuration"
   */
  public static native int setCustomFlags(DastSession.Mode mode, String configuration);

  /**
   * Sets the custom recall options of the PREMISE method on a detect level.
   *
   * @param mode DETECT0 to DETECT9
   * @param configuration the option text
   * @return the level, or -1 (raised, the level unchanged) for another mode or a refused text
   * @throws NullPointerException "mode", then "configuration"
   */
  public static native int setCustomPremise(DastSession.Mode mode, String configuration);
}
