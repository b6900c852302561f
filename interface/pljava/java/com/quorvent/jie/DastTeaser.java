package com.quorvent.jie;

/**
 * Marks the found words of a query in a document's text: a teaser over a character map
 * collects the words to mark, added here or from a session field's candidates by
 * {@link DastSession#fillTeaser}, and builds for a text a shortened excerpt with every matched
 * part between a leading and a trailing marker. The teaser keeps its map alive. A null
 * argument raises {@link NullPointerException} named after the parameter, a call on a closed
 * teaser {@link IllegalStateException}.
 *
 * <p>Threads: an object may be handed from one thread to another, but does not work on two
 * calls at once: calls on it (and on the objects taken from it) from several threads wait for
 * each other. {@link #close} may come from any thread at any time: a call running on the object
 * finishes first.
 */
public class DastTeaser extends JieObject {
  /**
   * An empty teaser on the map, owned by this object.
   *
   * @param pre the marker before every matched part, null for "&lt;b&gt;"
   * @param post the marker after every matched part, null for "&lt;/b&gt;"
   * @param maxLength the maximum length of a teaser; below 1 or above 32768: 32768
   * @param map the character map
   * @throws NullPointerException "map"
   */
  public DastTeaser(String pre, String post, int maxLength, TeraMap map) {
    super(0);
    createInstance(pre, post, maxLength, map);
  }

  /**
   * Natives make their objects through this constructor.
   *
   * @param ref 0
   */
  DastTeaser(long ref) {
    super(ref);
  }

  private native void createInstance(String pre, String post, int maxLength, TeraMap map);

  @Override
  public synchronized native void destroy(boolean immediate);

  /**
   * Takes over what {@code other} owns.
   *
   * @param other the teaser to take over
   */
  public synchronized native void copyInstance(DastTeaser other);

  /**
   * Registers a query word and adds the words as its matches, to be marked.
   *
   * @param wordList the matches; a null element raises the API error
   * @param query the query word; an empty one adds nothing
   * @param quality the quality the matches are given
   * @return the number of matches added
   * @throws NullPointerException "wordList", then "query"
   */
  public native int addStrings(String[] wordList, String query, int quality);

  /**
   * The teaser of a text, at the teaser's maximum length.
   *
   * @param text the text
   * @param prefix whether further characters of a word may precede a matched part
   * @param suffix whether further characters of a word may follow a matched part
   * @return the excerpt with the matched parts marked
   * @throws NullPointerException "text"
   */
  public native String generateTeaser(String text, boolean prefix, boolean suffix);
}
