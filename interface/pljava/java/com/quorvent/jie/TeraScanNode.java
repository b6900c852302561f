package com.quorvent.jie;

/**
 * One node of a {@link TeraScanGraph}: a word gap of the query with the edges leaving it. A
 * part of its graph; made only by {@link TeraScanGraph#getNode}. Every native raises
 * {@link IllegalStateException} for a closed node.
 *
 * <p>Threads: an object may be handed from one thread to another, but does not work on two
 * calls at once: calls on it (and on the objects taken from it) from several threads wait for
 * each other. {@link #close} may come from any thread at any time: a call running on the object
 * finishes first.
 */
public class TeraScanNode extends JieObject {
  /**
   * Natives make their objects through this constructor.
   *
   * @param ref 0
   */
  TeraScanNode(long ref) {
    super(ref);
  }

  @Override
  public synchronized native void destroy(boolean immediate);

  /**
   * Takes over what {@code other} owns.
   *
   * @param other the node to take over
   */
  public synchronized native void copyInstance(TeraScanNode other);

  /**
   * The number of edges leaving the node.
   *
   * @return the number
   */
  public native int getNumEdges();

  /**
   * The first edge, a part of this node.
   *
   * @return the edge; null for a node without edges
   */
  public native TeraScanEdge getEdgeList();

  /**
   * Takes the whole edge list out of the node. The returned edge owns the list: destroying it
   * frees every edge of the list with its result. Edge objects taken from this node before
   * (and what was taken from them) raise "Cannot reference a deleted Jie object!" afterwards.
   *
   * @return the first edge; null for a node without edges
   */
  public native TeraScanEdge detachEdgeList();
}
