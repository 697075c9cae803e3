package org.fernix;

import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.List;
import java.util.Map;
import java.util.concurrent.TimeUnit;

/** Starts {@link Probe} in a child JVM with the test's class path. */
final class ChildJvm {
    private ChildJvm() {
    }

    static String realLibrary() {
        String library = System.getenv("FERNIX_LIBRARY");
        if (library == null || library.isEmpty()) {
            throw new IllegalStateException("set FERNIX_LIBRARY to the built library");
        }
        return library;
    }

    /**
     * Probe's output. fernixLibrary null: FERNIX_LIBRARY unset; libraryPath
     * null: no jna.library.path.
     */
    static String probe(File directory, String fernixLibrary, String libraryPath, String... args)
            throws IOException, InterruptedException {
        List<String> command = new ArrayList<>();
        command.add(new File(System.getProperty("java.home"), "bin/java").getPath());
        if (libraryPath != null) {
            command.add("-Djna.library.path=" + libraryPath);
        }
        command.add("-cp");
        command.add(System.getProperty("fernix.test.classpath"));
        command.add(Probe.class.getName());
        for (String arg : args) {
            command.add(arg);
        }
        ProcessBuilder builder = new ProcessBuilder(command).directory(directory).redirectErrorStream(true);
        Map<String, String> environment = builder.environment();
        environment.remove("FERNIX_LIBRARY");
        environment.remove("LD_LIBRARY_PATH");  // the system's search path must not find the build's copy
        if (fernixLibrary != null) {
            environment.put("FERNIX_LIBRARY", fernixLibrary);
        }
        Process process = builder.start();
        String output = readAll(process.getInputStream());
        if (!process.waitFor(60, TimeUnit.SECONDS)) {
            process.destroyForcibly();
            throw new IOException("the child JVM did not end: " + output);
        }
        return output.trim();
    }

    static String readAll(InputStream in) throws IOException {
        ByteArrayOutputStream out = new ByteArrayOutputStream();
        byte[] chunk = new byte[4096];
        for (int n; (n = in.read(chunk)) > 0; ) {
            out.write(chunk, 0, n);
        }
        return new String(out.toByteArray(), StandardCharsets.UTF_8);
    }
}
