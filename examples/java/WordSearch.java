import com.quorvent.jie.TeraCand;
import com.quorvent.jie.TeraCandGroup;
import com.quorvent.jie.TeraEdit;
import com.quorvent.jie.TeraEval;
import com.quorvent.jie.TeraMap;
import com.quorvent.jie.TeraMapConfig;
import com.quorvent.jie.TeraResult;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;

/**
 * Fuzzy word search from Java: writes a word list from a dictionary, builds the error-tolerant
 * index from it, saves the index and maps it back, then prints the best three entries of six
 * misspelt words with their qualities. Every object is released by try-with-resources.
 *
 * <p>Run: {@code java -Djava.library.path=<lib> -cp jie.jar:word_search.jar WordSearch [dict]}
 */
public final class WordSearch {
  private WordSearch() {}

  private static final String[] MISSPELT = {
    "Shmidt", "speling", "acommodate", "recieve", "definately", "seperate"
  };

  /**
   * Runs the example.
   *
   * @param args the dictionary (default /usr/share/dict/american-english-huge)
   * @throws IOException when the dictionary cannot be read or the files written
   */
  public static void main(String[] args) throws IOException {
    Path dictionary = Path.of(args.length > 0 ? args[0] : "/usr/share/dict/american-english-huge");
    Path dir = Files.createTempDirectory("word_search");
    Path list = dir.resolve("words.txt");
    Path saved = dir.resolve("words.edit");
    // One entry a line: its info in hex, a TAB and the word.
    List<String> words = Files.readAllLines(dictionary, StandardCharsets.UTF_8);
    StringBuilder text = new StringBuilder();
    for (int i = 0; i < words.size(); i++) {
      text.append(Integer.toHexString(i)).append('\t').append(words.get(i)).append('\n');
    }
    Files.writeString(list, text, StandardCharsets.UTF_8);

    try (TeraMapConfig config = new TeraMapConfig("utf-8")) {
      config.setTokens("a-z0-9");
      config.mapLower();
      config.deaccentuate();
      try (TeraMap map = config.compile(); TeraEdit built = new TeraEdit(map)) {
        built.make(list.toString(), map, null, 3, 1000, 16, 0, 0);
        built.dump(saved.toString(), null);
      }
    }
    try (TeraMap empty = new TeraMap(); TeraEdit index = new TeraEdit(empty)) {
      index.load(saved.toString(), 1);  // mapped
      System.out.println(index.getNumEntries() + " slots mapped from " + saved.getFileName());
      for (String word : MISSPELT) {
        try (TeraResult result = index.recall(word, 0, TeraEval.Algo.LEVENSHTEIN,
            TeraEval.Model.MAXIMUM, 150, 3, 0, 0, 255, 100, null, null)) {
          result.highFirst();
          StringBuilder line = new StringBuilder(word).append(" ->");
          int shown = 0;
          TeraCandGroup group = result.getFirstGroup();
          while (group != null && shown < 3) {
            TeraCand cand = group.getFirstCand();
            while (cand != null && shown < 3) {
              line.append(' ').append(cand.represent()).append(' ').append(group.getValue());
              shown++;
              try (TeraCand done = cand) {
                cand = done.getNext();
              }
            }
            if (cand != null) {
              cand.close();
            }
            try (TeraCandGroup done = group) {
              group = done.getNext();
            }
          }
          if (group != null) {
            group.close();
          }
          System.out.println(line);
        }
      }
    } finally {
      Files.deleteIfExists(list);
      Files.deleteIfExists(saved);
      Files.deleteIfExists(dir);
    }
  }
}
