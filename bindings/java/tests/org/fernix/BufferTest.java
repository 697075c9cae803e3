package org.fernix;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import java.util.stream.Stream;

import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

class BufferTest {
    private static final byte[] COUNTING = hex("000102030405060708090A0B0C0D0E0F");
    private static final byte[] ZEROS = new byte[16];

    // Known answers of the library's cipher (key, plaintext, ciphertext).
    static Stream<Arguments> knownAnswers() {
        return Stream.of(
                Arguments.of("zero key", ZEROS, COUNTING, hex("213FE169FF413714599D24D4936328B0")),
                Arguments.of("zero block", COUNTING, ZEROS, hex("5AC6F3E10466B1E0C3C2C3A39EE80A87")));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("knownAnswers")
    void ecbGivesTheKnownAnswerOnEveryBlock(String name, byte[] key, byte[] plain, byte[] cipher) {
        // Three blocks: runs of that length take the library's SIMD path where the CPU has one.
        try (RoundKeys keys = RoundKeys.of(key)) {
            assertArrayEquals(cipher, Fernix.encrypt(plain, keys));
            assertArrayEquals(plain, Fernix.decrypt(cipher, keys));
            assertArrayEquals(concat(cipher, cipher, cipher), Fernix.encrypt(concat(plain, plain, plain), keys));
            assertArrayEquals(concat(plain, plain, plain), Fernix.decrypt(concat(cipher, cipher, cipher), keys));
        }
    }

    @Test
    void cbcChainsFromTheIv() {
        byte[] cipher = hex("213FE169FF413714599D24D4936328B0");  // COUNTING under the zero key
        // Each block, xored with the previous ciphertext (the iv first), is COUNTING again.
        byte[] plain = concat(ZEROS, xor(cipher, COUNTING));
        try (RoundKeys keys = RoundKeys.of(ZEROS)) {
            assertArrayEquals(concat(cipher, cipher), Fernix.cbcEncrypt(plain, keys, COUNTING));
            assertArrayEquals(plain, Fernix.cbcDecrypt(concat(cipher, cipher), keys, COUNTING));
        }
    }

    @Test
    void ecbAndCbcRoundTripWithZeroCompletion() {
        byte[] data = "thirty-five bytes of host data...!!".getBytes(StandardCharsets.US_ASCII);
        assertEquals(35, data.length);
        byte[] completed = Arrays.copyOf(data, 48);
        byte[] iv = hex("F0E0D0C0B0A090807060504030201000");
        try (RoundKeys keys = RoundKeys.of(COUNTING)) {
            byte[] ecb = Fernix.encrypt(data, keys);
            assertEquals(48, ecb.length);
            assertArrayEquals(completed, Fernix.decrypt(ecb, keys));
            byte[] cbc = Fernix.cbcEncrypt(data, keys, iv);
            assertEquals(48, cbc.length);
            assertArrayEquals(completed, Fernix.cbcDecrypt(cbc, keys, iv));
            assertArrayEquals(new byte[0], Fernix.encrypt(new byte[0], keys));
        }
    }

    @Test
    void sharedRoundKeysServeManyThreadsAtOnce() throws Exception {
        try (RoundKeys keys = RoundKeys.of(COUNTING)) {
            byte[][] data = new byte[64][];
            byte[][] expected = new byte[data.length][];
            for (int i = 0; i < data.length; i++) {
                data[i] = Arrays.copyOf(COUNTING, 16 * (1 + i % 5));
                data[i][0] = (byte) i;
                expected[i] = Fernix.encrypt(data[i], keys);
            }
            ExecutorService pool = Executors.newFixedThreadPool(4);
            try {
                List<Future<Boolean>> results = new ArrayList<>();
                for (int round = 0; round < 20; round++) {
                    for (int i = 0; i < data.length; i++) {
                        int index = i;
                        results.add(pool.submit(() -> Arrays.equals(expected[index], Fernix.encrypt(data[index], keys))
                                && Arrays.equals(data[index], Fernix.decrypt(expected[index], keys))));
                    }
                }
                for (Future<Boolean> result : results) {
                    assertTrue(result.get(60, TimeUnit.SECONDS));
                }
            } finally {
                pool.shutdownNow();
            }
        }
    }

    @Test
    void wrongSizesAndClosedKeysAreRefused() {
        assertThrows(IllegalArgumentException.class, () -> RoundKeys.of(new byte[15]));
        RoundKeys keys = RoundKeys.of(ZEROS);
        assertThrows(IllegalArgumentException.class, () -> Fernix.cbcEncrypt(COUNTING, keys, new byte[8]));
        keys.close();
        keys.close();  // closing twice is harmless
        assertThrows(IllegalStateException.class, () -> Fernix.encrypt(COUNTING, keys));
    }

    static byte[] hex(String text) {
        byte[] bytes = new byte[text.length() / 2];
        for (int i = 0; i < bytes.length; i++) {
            bytes[i] = (byte) Integer.parseInt(text.substring(2 * i, 2 * i + 2), 16);
        }
        return bytes;
    }

    static byte[] concat(byte[]... parts) {
        int length = 0;
        for (byte[] part : parts) {
            length += part.length;
        }
        byte[] all = new byte[length];
        int at = 0;
        for (byte[] part : parts) {
            System.arraycopy(part, 0, all, at, part.length);
            at += part.length;
        }
        return all;
    }

    private static byte[] xor(byte[] a, byte[] b) {
        byte[] out = new byte[a.length];
        for (int i = 0; i < a.length; i++) {
            out[i] = (byte) (a[i] ^ b[i]);
        }
        return out;
    }
}
