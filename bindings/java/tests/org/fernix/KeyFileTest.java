package org.fernix;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Arrays;

import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.io.TempDir;

class KeyFileTest {
    @TempDir
    Path scratch;

    @Test
    void aKeyIsCreatedOnceThenReadAndReplaced() {
        String keyPath = scratch.resolve("userkey").toString();
        UserKey created = Fernix.readUserKey(keyPath);
        assertTrue(created.created());
        assertEquals(16, created.key().length);
        UserKey read = Fernix.readUserKey(keyPath);
        assertFalse(read.created());
        assertArrayEquals(created.key(), read.key());

        byte[] chosen = BufferTest.hex("00112233445566778899AABBCCDDEEFF");
        Fernix.writeUserKey(chosen, keyPath);
        assertArrayEquals(chosen, Fernix.readUserKey(keyPath).key());
    }

    @Test
    void keyFileFailuresThrow() {
        String noDirectory = scratch.resolve("missing/userkey").toString();
        assertThrows(FernixException.class, () -> Fernix.readUserKey(noDirectory));
        assertThrows(FernixException.class, () -> Fernix.writeUserKey(new byte[16], noDirectory));
        assertThrows(IllegalArgumentException.class, () -> Fernix.writeUserKey(new byte[15], noDirectory));
        // The C side would see the path only up to the zero: another file.
        String cut = scratch.resolve("userkey").toString();
        assertThrows(IllegalArgumentException.class, () -> Fernix.writeUserKey(new byte[16], cut + "\0.new"));
        assertFalse(Files.exists(scratch.resolve("userkey")));
    }

    @Test
    void aFileRoundTripsWithItsHeaderInTheClear() throws IOException {
        byte[] key = BufferTest.hex("000102030405060708090A0B0C0D0E0F");
        String keyPath = scratch.resolve("userkey").toString();
        Fernix.writeUserKey(key, keyPath);
        byte[] body = "body bytes".getBytes(StandardCharsets.US_ASCII);
        Path plain = scratch.resolve("plain");
        Files.write(plain, BufferTest.concat("HDR".getBytes(StandardCharsets.US_ASCII), body));

        Fernix.encryptFile(plain.toString(), plain + ".enc", keyPath, 3);
        byte[] encrypted = Files.readAllBytes(scratch.resolve("plain.enc"));
        try (RoundKeys keys = RoundKeys.of(key)) {
            // The body is the buffer function's ECB under the file's key.
            assertArrayEquals(BufferTest.concat("HDR".getBytes(StandardCharsets.US_ASCII), Fernix.encrypt(body, keys)),
                    encrypted);
        }
        Fernix.decryptFile(plain + ".enc", plain + ".dec", keyPath, 3);
        assertArrayEquals(BufferTest.concat("HDR".getBytes(StandardCharsets.US_ASCII), Arrays.copyOf(body, 16)),
                Files.readAllBytes(scratch.resolve("plain.dec")));

        FernixException missingInput = assertThrows(FernixException.class,
                () -> Fernix.encryptFile(scratch.resolve("missing").toString(), plain + ".x", keyPath, 0));
        assertTrue(missingInput.getMessage().contains("missing"), missingInput.getMessage());
    }

    @Test
    void decryptionWithoutAKeyFileThrowsAndCreatesNone() throws IOException {
        Path input = scratch.resolve("input.enc");
        Files.write(input, new byte[32]);
        Path keyPath = scratch.resolve("absent-key");
        assertThrows(FernixException.class,
                () -> Fernix.decryptFile(input.toString(), scratch.resolve("out").toString(), keyPath.toString(), 0));
        assertFalse(Files.exists(keyPath));
        assertFalse(Files.exists(scratch.resolve("out")));
    }
}
