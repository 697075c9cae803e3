package org.fernix;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.File;

import org.junit.jupiter.api.Test;

class LibraryLoadingTest {
    private static final String MISSING = "/nonexistent/libfernix.so.1";

    @Test
    void aMissingLibraryNamesWhereItLookedInOrder() throws Exception {
        String output = ChildJvm.probe(new File("."), MISSING, "/nonexistent-dir", "encrypt");
        assertTrue(output.startsWith("LibraryNotFoundException "), output);
        int searchPath = output.indexOf("jna.library.path=/nonexistent-dir");
        int variable = output.indexOf("FERNIX_LIBRARY=" + MISSING);
        assertTrue(searchPath > 0 && variable > searchPath, output);
        // Named by FERNIX_LIBRARY: no fallback to the system's search path.
        assertTrue(!output.contains("system's library search path"), output);
    }

    @Test
    void jnaLibraryPathComesBeforeFernixLibrary() throws Exception {
        String directory = new File(ChildJvm.realLibrary()).getAbsoluteFile().getParent();
        assertTrue(new File(directory, "libfernix.so.1").exists(), directory);
        assertEquals("ok 16", ChildJvm.probe(new File("."), MISSING, directory, "encrypt"));
    }
}
