package com.quorvent.jie;

/**
 * The findings of one multi-word query, as edges between the query's word gaps: a node per
 * gap, from each node a list of {@link TeraScanEdge}s with their results. Graphs with nodes
 * come from {@link TeraAuto#scan}; a Java program can make an empty one with its limits. Nodes
 * and edges are parts of the graph: each keeps it alive. Every native raises
 * {@link IllegalStateException} for a closed graph.
 *
 * <p>Threads: an object may be handed from one thread to another, but does not work on two
 * calls at once: calls on it (and on the objects taken from it) from several threads wait for
 * each other. {@link #close} may come from any thread at any time: a call running on the object
 * finishes first.
 */
public class TeraScanGraph extends JieObject {
  /**
   * An empty graph over a copy of the query, owned by this object.
   *
   * @param originalEdges edges through each pair of neighbouring nodes
   * @param charPositions nodes keep their character position
   * @param allowCollections collection candidates are allowed
   * @param addLiteralMatch the literal match is added to the candidates
   * @param artificialCands every candidate is artificial
   * @param query the query text
   * @param minValue the least quality of edge results (at least 128)
   * @param numCands the most candidates of an edge result
   * @param maxDist the largest distance from the best quality
   * @param defaultId the default origin id
   * @throws NullPointerException "query"
   */
  public TeraScanGraph(boolean originalEdges, boolean charPositions, boolean allowCollections,
      boolean addLiteralMatch, boolean artificialCands, String query, int minValue,
      int numCands, int maxDist, int defaultId) {
    super(0);
    createInstance(originalEdges, charPositions, allowCollections, addLiteralMatch,
        artificialCands, query, minValue, numCands, maxDist, defaultId);
  }

  /**
   * Natives make their objects through this constructor.
   *
   * @param ref 0
   */
  TeraScanGraph(long ref) {
    super(ref);
  }

  private native void createInstance(boolean originalEdges, boolean charPositions,
      boolean allowCollections, boolean addLiteralMatch, boolean artificialCands, String query,
      int minValue, int numCands, int maxDist, int defaultId);

  @Override
  public synchronized native void destroy(boolean immediate);

  /**
   * Takes over what {@code other} owns.
   *
   * @param other the graph to take over
   */
  public synchronized native void copyInstance(TeraScanGraph other);

  /**
   * A node, a part of this graph.
   *
   * @param index the node's index
   * @return the node
   * @throws JieException "TeraScanGraph.getNode: No object returned" outside the nodes
   */
  public native TeraScanNode getNode(int index);

  /**
   * The query text.
   *
   * @return the text
   */
  public native String getQuery();

  /**
   * Whether edges run through each pair of neighbouring nodes.
   *
   * @return the flag
   */
  public native boolean hasOriginalEdges();

  /**
   * Whether nodes keep their character position.
   *
   * @return the flag
   */
  public native boolean hasCharPositions();

  /**
   * The number of nodes.
   *
   * @return the number
   */
  public native int getNumNodes();

  /**
   * Whether the literal match is added to the candidates.
   *
   * @return the flag
   */
  public native boolean hasLiteralMatches();

  /**
   * Whether collection candidates are allowed.
   *
   * @return the flag
   */
  public native boolean doesUseCollection();

  /**
   * Whether every candidate is artificial.
   *
   * @return the flag
   */
  public native boolean isArtificial();

  /**
   * The default origin id.
   *
   * @return the id
   * @throws JieException "TeraScanGraph.getDefaultId: Negative value returned" for a
   *     negative id (the -1 of scanned graphs)
   */
  public native int getDefaultId();

  /**
   * The most candidates of an edge result.
   *
   * @return the number
   */
  public native int getNumCands();

  /**
   * The largest distance from the best quality.
   *
   * @return the distance
   */
  public native int getMaxDist();

  /**
   * The least quality of edge results.
   *
   * @return the quality
   */
  public native int getMinValue();
}
