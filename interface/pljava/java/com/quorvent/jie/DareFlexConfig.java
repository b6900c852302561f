package com.quorvent.jie;

/**
 * The free-form configuration of a combination or a session field: the settings with which
 * one free text is scored against several fields of a record at once, with its output fields
 * (base fields, each with a weight, an additive flag and a relevance) and input fields
 * (session fields, each with a default mode and string). One handed out by a combination or a
 * session is an inner object whose changes are changes of its holder. Fields are addressed by
 * position or by name (case matters); a position outside the fields gives -1, false or null. A
 * negative int result raises "Negative value returned" and a null String "No string returned",
 * and the value is still returned, unless a method says otherwise.
 *
 * <p>Threads: an object may be handed from one thread to another, but does not work on two
 * calls at once: calls on it (and on the objects taken from it) from several threads wait for
 * each other. {@link #close} may come from any thread at any time: a call running on the object
 * finishes first.
 */
public class DareFlexConfig extends JieObject {
  /** A configuration with the kernel's defaults and no fields, owned by this object. */
  public DareFlexConfig() {
    super(0);
    createInstance();
  }

  /**
   * Natives make their objects through this constructor.
   *
   * @param ref 0
   */
  DareFlexConfig(long ref) {
    super(ref);
  }

  private native void createInstance();

  @Override
  public synchronized native void destroy(boolean immediate);

  /**
   * Takes over what {@code other} owns.
   *
   * @param other the configuration to take over
   */
  public synchronized native void copyInstance(DareFlexConfig other);

  /** @return the number of output fields */
  public native int getNumFlexOutputFields();

  /**
   * @param index an output field
   * @return its weight
   */
  public native int getFlexOutputFieldWeight(int index);

  /**
   * @param index an output field
   * @return its name
   */
  public native String getFlexOutputFieldName(int index);

  /**
   * @param index an output field
   * @return whether it takes additive hits
   */
  public native boolean getFlexOutputAdditive(int index);

  /**
   * @param index an output field
   * @return "OPTIONAL", "MANDATORY" or "ABSOLUTE"
   */
  public native String getFlexOutputRelevance(int index);

  /** @return the number of regions of region detection */
  public native int getNumRegions();

  /** @return the minimum quality of free-form candidates */
  public native int getMinValue();

  /** @return the maximum distance between the best and the worst candidate */
  public native int getMaxDistance();

  /** @return the maximum number of candidates of one free-form recall */
  public native int getNumSuggestions();

  /** @return the name of the evaluation model */
  public native String getEvalModel();

  /** @return whether free search runs in completion mode */
  public native boolean doCompletion();

  /** @return whether duplicates are removed */
  public native boolean doDedup();

  /** @return whether region detection is on */
  public native boolean useRegionDetect();

  /** @return the penalty of frequent hits */
  public native int getPessimism();

  /** @return the weight of unmatched characters */
  public native int getExtraWeight();

  /** @return the number of input fields */
  public native int getNumInputs();

  /**
   * @param index an input field
   * @return its session field name
   */
  public native String getInputName(int index);

  /**
   * @param index an input field
   * @return its default mode in lower case, "noop" for none
   */
  public native String getDefaultMode(int index);

  /**
   * @param index an input field
   * @return its default string
   */
  public native String getDefaultString(int index);

  /**
   * Stores the weight as it is.
   *
   * @param index an output field
   * @param weight the weight
   * @return the weight
   */
  public native int setFlexOutputFieldWeight(int index, int weight);

  /**
   * @param outputName the output field's name
   * @param weight the weight, 0 to 255
   * @return the weight; -1 with the kernel's warning when no output field has that name
   */
  public native int setFlexFormOutputWeight(String outputName, int weight);

  /**
   * @param index an output field
   * @param additive whether it takes additive hits
   * @return the flag
   */
  public native boolean setFlexOutputAdditive(int index, boolean additive);

  /**
   * @param outputName the output field's name
   * @param additive whether it takes additive hits
   * @return 0; -1 with the kernel's warning when no output field has that name
   */
  public native int setFlexFormOutputAdditive(String outputName, boolean additive);

  /**
   * @param index an output field
   * @param relevance OPTIONAL, MANDATORY or ABSOLUTE, in any case
   * @return 0; -1 (no exception) for another word or index
   */
  public native int setFlexOutputRelevance(int index, String relevance);

  /**
   * @param outputName the output field's name
   * @param relevance OPTIONAL, MANDATORY or ABSOLUTE, in any case
   * @return 0; -1 with the kernel's warning for another word or name
   */
  public native int setFlexFormOutputRelevance(String outputName, String relevance);

  /**
   * @param numRegions the number of regions
   * @return the value
   */
  public native int setNumRegions(int numRegions);

  /**
   * @param minValue the minimum quality
   * @return the value
   */
  public native int setMinValue(int minValue);

  /**
   * @param maxDistance the maximum distance
   * @return the value
   */
  public native int setMaxDistance(int maxDistance);

  /**
   * @param numSuggestions the maximum number of candidates
   * @return the value
   */
  public native int setNumSuggestions(int numSuggestions);

  /**
   * @param model the evaluation model
   * @return 0; -1 (model unchanged) for a name that is no scoring model
   */
  public native int setEvalModel(TeraEval.Model model);

  /**
   * @param value completion mode on or off
   * @return the flag word (1 completion, 2 duplicates kept, 4 region detection)
   */
  public native int setCompletion(boolean value);

  /**
   * @param value duplicates removed or kept
   * @return the flag word
   */
  public native int setDedup(boolean value);

  /**
   * @param value region detection on or off
   * @return the flag word
   */
  public native int setRegionDetect(boolean value);

  /**
   * @param pessimism the penalty of frequent hits
   * @return the value
   */
  public native int setPessimism(int pessimism);

  /**
   * @param extraWeight the weight of unmatched characters
   * @return the value
   */
  public native int setExtraWeight(int extraWeight);

  /**
   * @param index an input field
   * @param mode a call-mode name or token; an unknown text means no operation
   * @return 0; -1 (no exception) for another index
   */
  public native int setDefaultMode(int index, String mode);

  /**
   * @param inputName the input field's name
   * @param mode a call-mode name or token; an unknown text means no operation
   * @return 0; -1 with the kernel's warning when no input field has that name
   */
  public native int setDefaultInputMode(String inputName, String mode);

  /**
   * @param index an input field
   * @param value the default string
   * @return 0; -1 for another index
   */
  public native int setDefaultString(int index, String value);

  /**
   * @param inputName the input field's name
   * @param value the default string
   * @return 0; -1 with the kernel's warning when no input field has that name
   */
  public native int setDefaultInputString(String inputName, String value);
}
