package com.quorvent.jie.check;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.quorvent.jie.DareFlexConfig;
import com.quorvent.jie.DastCombination;
import com.quorvent.jie.DastResult;
import com.quorvent.jie.JieObject;
import com.quorvent.jie.TeraAuto;
import com.quorvent.jie.TeraEdit;
import com.quorvent.jie.TeraIndex;
import com.quorvent.jie.TeraMap;
import com.quorvent.jie.TeraMapConfig;
import com.quorvent.jie.TeraResult;
import com.quorvent.jie.TeraWord;
import java.lang.reflect.Array;
import java.lang.reflect.InvocationTargetException;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.util.ArrayList;
import java.util.List;
import java.util.Set;
import java.util.function.Supplier;
import org.junit.jupiter.api.Test;

/**
 * A call on a closed object raises IllegalStateException ("TeraMap is closed"), naming the class
 * as the program knows it: for objects really made and closed, and for every public method of
 * every class of the face on an object that reaches nothing (what close leaves behind).
 */
class ClosedObjectTest {
  /** One row: how to make the object, and one call on it. */
  private record Row(String name, Supplier<JieObject> make, Use use) {}

  @FunctionalInterface
  private interface Use {
    void on(JieObject object) throws Throwable;
  }

  private static void expectClosed(String what, String name, Check.Call call) {
    try {
      call.run();
      throw new AssertionError(what + ": nothing raised");
    } catch (IllegalStateException e) {
      assertEquals(name + " is closed", e.getMessage(), what);
    } catch (Throwable e) {
      throw new AssertionError(what + ": expected IllegalStateException, got " + e, e);
    }
  }

  @Test
  void aClosedObjectSaysSo() {
    TeraMap map = EditTests.map();
    try {
      Row[] rows = {
        new Row("TeraMap", TeraMap::new, o -> ((TeraMap) o).normalize("a", false)),
        new Row("TeraMapConfig", () -> new TeraMapConfig("iso8859-1"),
                o -> ((TeraMapConfig) o).compile()),
        new Row("TeraEdit", () -> new TeraEdit(map), o -> ((TeraEdit) o).getNumEntries()),
        new Row("TeraAuto", () -> new TeraAuto(map), o -> ((TeraAuto) o).getNumPaths()),
        new Row("TeraIndex", TeraIndex::new, o -> ((TeraIndex) o).getSize()),
        new Row("TeraWord", () -> new TeraWord("abc", map), o -> ((TeraWord) o).tokenLength()),
        new Row("TeraResult", () -> new TeraResult(0, 10, 2, "abc"),
                o -> ((TeraResult) o).getString()),
        new Row("DastResult", () -> new DastResult(2), o -> ((DastResult) o).getNumSuggs()),
        new Row("DastCombination", DastCombination::new,
                o -> ((DastCombination) o).getNumFields()),
        new Row("DareFlexConfig", DareFlexConfig::new,
                o -> ((DareFlexConfig) o).getNumRegions()),
      };
      for (Row row : rows) {
        JieObject object = row.make().get();
        object.close();
        expectClosed(row.name(), row.name(), () -> row.use().on(object));
        // A second close does nothing, and the object still says it is closed.
        object.close();
        expectClosed(row.name() + " closed twice", row.name(), () -> row.use().on(object));
      }
    } finally {
      map.close();
    }
  }

  // A value of each parameter type that the face takes as given, so the call gets as far as
  // reading its `this`.
  private static Object argument(Class<?> type) {
    if (type == int.class) return 0;
    if (type == long.class) return 0L;
    if (type == boolean.class) return false;
    if (type == double.class) return 0.0;
    if (type == float.class) return 0.0f;
    if (type == byte.class) return (byte) 0;
    if (type == short.class) return (short) 0;
    if (type == char.class) return 'a';
    if (type == String.class) return "a";
    if (type.isArray()) return Array.newInstance(type.getComponentType(), 0);
    if (type.isEnum()) return type.getEnumConstants()[0];
    if (JieObject.class.isAssignableFrom(type) && !Modifier.isAbstract(type.getModifiers())) {
      return Check.unbound(type);
    }
    return null;
  }

  // What a closed object still answers: a reporter that holds no kernel reporter is a reporter
  // that discards (the default when none is set is one), and two constants of a word.
  private static final Set<String> ANSWERED = Set.of(
      "AceReporter.print", "AceReporter.setAsDefault", "TeraWord.getNumCommon",
      "TeraWord.getNumOptions");

  @Test
  void everyMethodOfEveryClassRefusesAClosedThis() throws Exception {
    List<String> wrong = new ArrayList<>();
    int calls = 0;
    for (Class<?> c : FaceShapeTest.publicClasses()) {
      if (!JieObject.class.isAssignableFrom(c) || Modifier.isAbstract(c.getModifiers())) continue;
      for (Method m : c.getDeclaredMethods()) {
        int mod = m.getModifiers();
        if (!Modifier.isPublic(mod) || Modifier.isStatic(mod) || m.isSynthetic()) continue;
        // Release, and the making of an object into one that reaches nothing yet, take any.
        String name = m.getName();
        String what = c.getSimpleName() + "." + name;
        if (name.equals("destroy") || name.equals("close") || name.equals("copyInstance")
            || name.endsWith("reateInstance") || ANSWERED.contains(what)) {
          continue;
        }
        Object self = Check.unbound(c);
        Object[] args = new Object[m.getParameterCount()];
        for (int i = 0; i < args.length; i++) args[i] = argument(m.getParameterTypes()[i]);
        calls++;
        try {
          m.invoke(self, args);
          wrong.add(what + ": nothing raised");
        } catch (InvocationTargetException e) {
          Throwable t = e.getCause();
          if (!(t instanceof IllegalStateException)
              || !(c.getSimpleName() + " is closed").equals(t.getMessage())) {
            wrong.add(what + ": " + t);
          }
        }
      }
    }
    assertTrue(calls > 300, "methods called: " + calls);
    assertTrue(wrong.isEmpty(), wrong.size() + " calls on a closed object:\n"
                                    + String.join("\n", wrong));
  }
}
