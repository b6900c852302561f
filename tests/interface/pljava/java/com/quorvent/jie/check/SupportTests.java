package com.quorvent.jie.check;

import com.quorvent.jie.DastAliasGenResult;
import com.quorvent.jie.JieObject;
import com.quorvent.jie.JieUtils;
import com.quorvent.jie.TeraEdit;
import com.quorvent.jie.TeraMap;
import java.io.File;
import java.io.IOException;
import java.nio.file.Files;

/**
 * What only the test library can make, read back through the framework: an external-object
 * registry filled from files, whose objects are handed out as a session hands them out, and
 * the alias result a generator writes into.
 */
public final class SupportTests {
  private SupportTests() {}

  static void registry() throws IOException {
    TeraMap map = MapTests.lowerMap();
    byte[] edit = Direct.editBytes(map, new String[] {"mueller", "miller", "schmidt", "smith"});
    map.destroy(true);
    File dir = Files.createTempDirectory("pljava").toFile();
    File editFile = new File(dir, "ed.edit");
    Files.write(editFile.toPath(), edit);
    File idFile = new File(dir, "ids.idmap");
    Files.write(idFile.toPath(), Direct.otherClassBytes());
    int liveBefore = MapTests.live();
    int ownedBefore = MapTests.owned();

    ExternalRegistry registry = Direct.registry(new String[] {"ed", "ids"},
        new String[] {editFile.getPath(), idFile.getPath()});
    Check.eq("the registry holds both files", 2, Direct.externalSize(registry));
    Check.eq("the edit index under its class's name", "P8TeraEdit",
        Direct.externalClass(registry, "ed"));
    Check.eq("the id map under its class's name", "P8AceIdMap",
        Direct.externalClass(registry, "ids"));
    Check.eq("no class name for an unknown name", null, Direct.externalClass(registry, "none"));
    JieObject handed = Direct.external(registry, "ed", "TeraEdit");
    Check.yes("handed out as a TeraEdit", handed instanceof TeraEdit);
    TeraEdit index = (TeraEdit) handed;
    Check.eq("... and it is the file's index", edit, Direct.bytesOfEdit(index));
    Object[][] refused = {
      {"the edit index asked as an automaton", "ed", "TeraAuto"},
      {"the edit index asked as a multi-word index", "ed", "TeraMulti"},
      {"an object of a class sessions never ask for", "ids", "TeraIndex"},
      {"an unknown name", "none", "TeraEdit"},
    };
    for (Object[] row : refused) {
      Check.throwsRt((String) row[0], "Direct.external: No object returned",
          () -> Direct.external(registry, (String) row[1], (String) row[2]));
    }
    Check.eq("only the registry is owned", ownedBefore + 1, MapTests.owned());
    Check.eq("two wrappers: the registry and its part", liveBefore + 2, MapTests.live());
    registry.destroy(true);
    Check.eq("the part keeps the registry alive", edit, Direct.bytesOfEdit(index));
    index.destroy(true);
    Check.eq("the part's destroy releases the registry", ownedBefore, MapTests.owned());
    Check.eq("... and both wrappers", liveBefore, MapTests.live());
    Check.throwsClosed("a destroyed registry", "ExternalRegistry", () -> Direct.externalSize(registry));

    ExternalRegistry source = Direct.registry(new String[] {"ed"},
        new String[] {editFile.getPath()});
    ExternalRegistry copy = Check.unbound(ExternalRegistry.class);
    copy.copyInstance(source);
    source.destroy(true);
    Check.eq("a copied registry outlives its source", 1, Direct.externalSize(copy));
    copy.destroy(false);
    Check.eq("deferred, the registry waits for the drain", ownedBefore, MapTests.owned());
    Check.yes("... and the drain deletes it", JieUtils.deleteCppGarbage() >= 1);

    String[][] bad = {
      {"a file no reader accepts", new File(dir, "none").getPath()},
      {"a directory", dir.getPath()},
    };
    for (String[] row : bad) {
      Check.throwsRt("the registry refuses " + row[0], "Direct.registry: Negative value returned",
          () -> Direct.registry(new String[] {"x"}, new String[] {row[1]}));
    }
    Check.throwsRt("the registry refuses a name given twice",
        "Direct.registry: Negative value returned",
        () -> Direct.registry(new String[] {"ed", "ed"},
            new String[] {editFile.getPath(), idFile.getPath()}));
    Check.eq("refused registries leave nothing behind", ownedBefore, MapTests.owned());
    editFile.delete();
    idFile.delete();
    dir.delete();
  }

  static void aliasResult() {
    int ownedBefore = MapTests.owned();
    DastAliasGenResult result = Direct.aliasResult();
    Check.eq("an owned alias result", ownedBefore + 1, MapTests.owned());
    Check.eq("it starts empty", new String[] {"0"}, Direct.aliases(result));
    String[] aliases = {"Bill", "Grüße", "x\uD83D\uDE00"};
    for (int i = 0; i < aliases.length; i++) {
      Check.eq("addAlias " + aliases[i] + ": the count", i + 1,
          Direct.addAlias(result, aliases[i], 5 * i));
    }
    String[] held = {"3", "x\uD83D\uDE00/10", "Grüße/5", "Bill/0"};
    Check.eq("the kernel holds them newest first", held, Direct.aliases(result));
    DastAliasGenResult copy = Check.unbound(DastAliasGenResult.class);
    copy.copyInstance(result);
    result.destroy(true);
    Check.eq("a copy holds the same aliases after its source is gone", held,
        Direct.aliases(copy));
    Check.throwsNpe("a destroyed result", "result", () -> Direct.aliases(result));
    copy.destroy(true);
    Check.eq("the copy's destroy deletes the result and its generator", ownedBefore,
        MapTests.owned());
  }

  public static void main(String[] args) throws Exception {
    registry();
    aliasResult();
    JieUtils.deleteCppGarbage();
    Check.eq("every deferred deletion ran", 0, MapTests.queued());
    Check.finish();
  }
}
