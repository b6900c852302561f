package com.quorvent.jie;

/**
 * One edge of a {@link TeraScanGraph}: a later node it leads to and the result found for the
 * text between. Made by {@link TeraScanNode#getEdgeList}, {@link #getNext} and
 * {@link TeraScanNode#detachEdgeList}. Every native raises {@link IllegalStateException}
 * for a closed edge and {@link JieException} "Cannot reference a deleted Jie object!"
 * for an edge whose list was detached after it was taken.
 *
 * <p>Threads: an object may be handed from one thread to another, but does not work on two
 * calls at once: calls on it (and on the objects taken from it) from several threads wait for
 * each other. {@link #close} may come from any thread at any time: a call running on the object
 * finishes first.
 */
public class TeraScanEdge extends JieObject {
  /**
   * Natives make their objects through this constructor.
   *
   * @param ref 0
   */
  TeraScanEdge(long ref) {
    super(ref);
  }

  @Override
  public synchronized native void destroy(boolean immediate);

  /**
   * Takes over what {@code other} owns.
   *
   * @param other the edge to take over
   */
  public synchronized native void copyInstance(TeraScanEdge other);

  /**
   * The next edge of the list, a part of this edge.
   *
   * @return the edge; null at the end of the list
   */
  public native TeraScanEdge getNext();

  /**
   * The edge's result, a part of this edge.
   *
   * @return the result; null for an edge without one
   */
  public native TeraResult getResult();

  /**
   * The index of the node the edge leads to.
   *
   * @return the index
   */
  public native int getTarget();

  /**
   * The query text of the edge's result.
   *
   * @return the text
   * @throws JieException "TeraScanEdge.getQuery: No string returned" without result
   */
  public native String getQuery();
}
