package com.quorvent.jie.check;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.quorvent.jie.JieException;
import com.quorvent.jie.JieObject;
import com.quorvent.jie.JieStaleObjectException;
import java.io.File;
import java.io.IOException;
import java.lang.reflect.Constructor;
import java.lang.reflect.Method;
import java.lang.reflect.Modifier;
import java.lang.reflect.Parameter;
import java.net.URISyntaxException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Enumeration;
import java.util.List;
import java.util.jar.JarEntry;
import java.util.jar.JarFile;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;

/**
 * The face as a Java user reads it: its exceptions, no public way to make an object that
 * reaches nothing, parameter names kept in the classes, and a word on threads in the comment
 * of every public class.
 */
class FaceShapeTest {
  /** The public classes of com.quorvent.jie, from wherever the face's classes were loaded. */
  static List<Class<?>> publicClasses() throws IOException, URISyntaxException,
                                               ClassNotFoundException {
    Path where = Path.of(JieObject.class.getProtectionDomain().getCodeSource().getLocation()
                             .toURI());
    List<String> names = new ArrayList<>();
    if (Files.isDirectory(where)) {
      Path root = where.resolve("com/quorvent/jie");
      try (Stream<Path> files = Files.list(root)) {
        files.map(p -> p.getFileName().toString()).filter(n -> n.endsWith(".class"))
            .forEach(n -> names.add(n.substring(0, n.length() - 6)));
      }
    } else {
      try (JarFile jar = new JarFile(where.toFile())) {
        for (Enumeration<JarEntry> e = jar.entries(); e.hasMoreElements();) {
          String n = e.nextElement().getName();
          if (n.matches("com/quorvent/jie/[^/]+\\.class")) {
            names.add(n.substring("com/quorvent/jie/".length(), n.length() - 6));
          }
        }
      }
    }
    List<Class<?>> classes = new ArrayList<>();
    for (String n : names) {
      Class<?> c = Class.forName("com.quorvent.jie." + n.replace('/', '.'), false,
                                 JieObject.class.getClassLoader());
      if (Modifier.isPublic(c.getModifiers())) classes.add(c);
    }
    assertTrue(classes.size() > 30, "the face's classes found: " + classes);
    return classes;
  }

  @Test
  void exceptionsAreUncheckedJavaOnesAndTheShadowingNameIsGone() {
    assertEquals(RuntimeException.class, JieException.class.getSuperclass());
    assertEquals(JieException.class, JieStaleObjectException.class.getSuperclass());
    assertThrows(ClassNotFoundException.class,
                 () -> Class.forName("com.quorvent.jie.RuntimeException"));
  }

  @Test
  void noPublicConstructorMakesAnUnboundObject() throws Exception {
    List<String> open = new ArrayList<>();
    for (Class<?> c : publicClasses()) {
      if (!JieObject.class.isAssignableFrom(c)) continue;
      for (Constructor<?> k : c.getDeclaredConstructors()) {
        boolean fromRef = k.getParameterCount() == 1 && k.getParameterTypes()[0] == long.class;
        if (fromRef && (Modifier.isPublic(k.getModifiers())
                        || Modifier.isProtected(k.getModifiers()) && !Modifier.isAbstract(
                               c.getModifiers()) && c != JieObject.class)) {
          open.add(k.toString());
        }
      }
    }
    assertTrue(open.isEmpty(), "constructors from a native reference open to callers: " + open);
  }

  @Test
  void parameterNamesAreKept() throws Exception {
    List<String> unnamed = new ArrayList<>();
    int named = 0;
    for (Class<?> c : publicClasses()) {
      for (Method m : c.getDeclaredMethods()) {
        if (!Modifier.isPublic(m.getModifiers()) || m.isSynthetic()) continue;
        for (Parameter p : m.getParameters()) {
          if (p.isNamePresent()) {
            named++;
          } else {
            unnamed.add(c.getSimpleName() + "." + m.getName());
          }
        }
      }
    }
    assertTrue(unnamed.isEmpty(), "methods without parameter names: " + unnamed);
    assertTrue(named > 100, "parameters seen: " + named);
  }

  @Test
  void everyPublicClassSaysHowItMayBeSharedBetweenThreads() throws Exception {
    String sources = System.getProperty("pljava.sources");
    assertFalse(sources == null, "-Dpljava.sources names the face's Java sources");
    Pattern comment = Pattern.compile("/\\*\\*(.*?)\\*/\\s*(@\\w+(\\([^)]*\\))?\\s*)*"
                                      + "public\\s+(final\\s+|abstract\\s+)*(class|enum|interface)",
                                      Pattern.DOTALL);
    List<String> silent = new ArrayList<>();
    for (Class<?> c : publicClasses()) {
      if (c.isMemberClass() || c.getEnclosingClass() != null) continue;
      File source = new File(sources, "com/quorvent/jie/" + c.getSimpleName() + ".java");
      String text = Files.readString(source.toPath(), StandardCharsets.UTF_8);
      Matcher m = comment.matcher(text);
      if (!m.find() || !m.group(1).toLowerCase(java.util.Locale.ROOT).contains("thread")) {
        silent.add(c.getSimpleName());
      }
    }
    assertTrue(silent.isEmpty(), "public classes whose comment says nothing of threads: "
                                     + silent);
  }
}
