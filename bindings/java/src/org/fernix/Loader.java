package org.fernix;

import com.sun.jna.Function;
import com.sun.jna.Library;
import com.sun.jna.Native;
import com.sun.jna.Platform;

import java.io.File;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.Map;

/**
 * Finds and opens libfernix once: in the directories of jna.library.path,
 * then the file FERNIX_LIBRARY names, then through the system's search path.
 */
final class Loader {
    private static volatile FernixNative library;

    private Loader() {
    }

    static FernixNative library() {
        FernixNative loaded = library;
        if (loaded == null) {
            synchronized (Loader.class) {
                if (library == null) {
                    library = load();
                }
                loaded = library;
            }
        }
        return loaded;
    }

    static List<String> fileNames() {
        List<String> names = new ArrayList<>();
        if (Platform.isWindows()) {
            names.add("fernix.dll");
        } else if (Platform.isMac()) {
            names.add("libfernix.1.dylib");
            names.add("libfernix.dylib");
        } else {
            names.add("libfernix.so.1");
            names.add("libfernix.so");
        }
        return names;
    }

    private static Map<String, ?> options() {
        if (Platform.isWindows() && !Platform.is64Bit()) {
            // The 32-bit fernix.dll is __stdcall and exports the plain names
            // ("SeedEncrypt", not "_SeedEncrypt@16"), so no StdCallFunctionMapper.
            return Collections.singletonMap(Library.OPTION_CALLING_CONVENTION, Function.ALT_CONVENTION);
        }
        return Collections.emptyMap();
    }

    private static FernixNative open(String nameOrPath) {
        return Native.load(nameOrPath, FernixNative.class, options());
    }

    private static FernixNative load() {
        List<String> tried = new ArrayList<>();
        List<String> where = new ArrayList<>();

        String searchPath = System.getProperty("jna.library.path");
        if (searchPath != null && !searchPath.isEmpty()) {
            where.add("jna.library.path=" + searchPath);
            boolean anyFile = false;
            for (String directory : searchPath.split(File.pathSeparator)) {
                for (String name : fileNames()) {
                    File file = new File(directory.isEmpty() ? "." : directory, name);
                    if (!file.exists()) {
                        continue;
                    }
                    anyFile = true;
                    try {
                        return open(file.getAbsolutePath());
                    } catch (LinkageError error) {
                        tried.add("  " + file + ": " + indented(error));
                    }
                }
            }
            if (!anyFile) {
                tried.add("  jna.library.path=" + searchPath + ": no " + String.join(" or ", fileNames()) + " there");
            }
        }

        String explicit = System.getenv("FERNIX_LIBRARY");
        if (explicit != null && !explicit.isEmpty()) {
            where.add("FERNIX_LIBRARY=" + explicit);
            try {
                return open(explicit);
            } catch (LinkageError error) {
                tried.add("  FERNIX_LIBRARY=" + explicit + ": " + indented(error));
            }
            // Asked for by name: no silent fallback to another copy.
            throw notFound(where, tried);
        }

        where.add("the system's library search path");
        for (String name : fileNames()) {
            try {
                return open(name);
            } catch (LinkageError error) {
                tried.add("  " + name + ": " + indented(error));
            }
        }
        throw notFound(where, tried);
    }

    // JNA's reasons run over several lines.
    private static String indented(LinkageError error) {
        return String.valueOf(error.getMessage()).trim().replace("\n", "\n    ");
    }

    private static LibraryNotFoundException notFound(List<String> where, List<String> tried) {
        String example = Platform.isWindows() ? "C:\\fernix\\bin\\fernix.dll" : "/opt/fernix/lib/libfernix.so.1";
        return new LibraryNotFoundException("the fernix library could not be loaded from "
                + String.join(", then ", where) + ":\n" + String.join("\n", tried)
                + "\nStart the JVM with -Djna.library.path=DIRECTORY, set FERNIX_LIBRARY to the library's path"
                + " (for example FERNIX_LIBRARY=" + example + "), or install fernix where the system finds it.");
    }
}
