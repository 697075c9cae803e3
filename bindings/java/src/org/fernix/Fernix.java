package org.fernix;

import java.nio.ByteBuffer;
import java.nio.CharBuffer;
import java.nio.charset.CharacterCodingException;
import java.nio.charset.Charset;
import java.nio.charset.CodingErrorAction;
import java.nio.charset.StandardCharsets;
import java.util.Arrays;
import java.util.Objects;

/**
 * The fernix library for Java: one transaction exchange ({@link #send}) and
 * the block cipher (buffers, key file, files). Every method may run on many
 * threads at once, as the C functions may; calls that share one key file
 * must be serialised by the host.
 *
 * <pre>
 * String reply = Fernix.send("127.0.0.1", 9443, "PAY 5.00");   // throws SendException
 * </pre>
 *
 * Arguments the library cannot take (a zero byte in a text, a non-ASCII
 * address, a key that is not 16 bytes) throw IllegalArgumentException before
 * any call; a failed call throws {@link FernixException}.
 */
public final class Fernix {
    public static final int KEY_SIZE = 16;
    public static final int BLOCK_SIZE = 16;
    public static final int ROUND_KEY_WORDS = 32;
    public static final int REPLY_SIZE = 257;
    public static final int MAX_TEXT = 200;

    private static final byte END_OF_TEXT = 0x03;
    // The largest length whose rounded-up size an int32_t still holds.
    private static final int MAX_BUFFER = Integer.MAX_VALUE - BLOCK_SIZE;

    private Fernix() {
    }

    /** The library version this binding is written for (FERNIX_VERSION_STRING). */
    public static String version() {
        return Version.STRING;
    }

    // --- transaction exchange ---------------------------------------------

    /**
     * FernixSend: one exchange, with "server2.pem" and "ca.pem" taken from
     * the process's current directory and the log written under it.
     *
     * @return the reply bytes up to the first zero byte, less a final 0x03
     * @throws SendException with the result code: -1 no connection, -2 write
     *         failed, -3 no ENQ message or no reply, -5 too long
     */
    public static byte[] send(String address, int port, byte[] text) {
        Objects.requireNonNull(address, "address");
        Objects.requireNonNull(text, "text");
        byte[] addressBytes = encode(address, StandardCharsets.US_ASCII, "address must be ASCII");
        refuseZeroBytes(addressBytes, "address");
        refuseZeroBytes(text, "text");
        FernixNative library = Loader.library();
        try (WipedMemory nativeAddress = new WipedMemory(addressBytes.length + 1L);
             WipedMemory nativeText = new WipedMemory(text.length + 1L);
             WipedMemory reply = new WipedMemory(REPLY_SIZE)) {
            nativeAddress.write(0, addressBytes, 0, addressBytes.length);
            nativeText.write(0, text, 0, text.length);
            int result = library.FernixSend(nativeAddress, port, nativeText, reply);
            if (result != 0) {
                throw new SendException(result);
            }
            byte[] whole = reply.getByteArray(0, REPLY_SIZE);
            try {
                int length = 0;
                while (length < REPLY_SIZE && whole[length] != 0) {
                    length++;
                }
                if (length > 0 && whole[length - 1] == END_OF_TEXT) {
                    length--;
                }
                return Arrays.copyOf(whole, length);
            } finally {
                Arrays.fill(whole, (byte) 0);
            }
        }
    }

    /** {@link #send(String, int, byte[])} with the text as UTF-8 and the reply decoded from UTF-8. */
    public static String send(String address, int port, String text) {
        Objects.requireNonNull(text, "text");
        byte[] encoded = encode(text, StandardCharsets.UTF_8, "text is not valid Unicode");
        byte[] reply = null;
        try {
            reply = send(address, port, encoded);
            return new String(reply, StandardCharsets.UTF_8);
        } finally {
            Arrays.fill(encoded, (byte) 0);
            if (reply != null) {
                Arrays.fill(reply, (byte) 0);
            }
        }
    }

    // --- buffers ------------------------------------------------------------

    /** SeedEncrypt (ECB): the length rounded up to 16 bytes; zero bytes complete the last block. */
    public static byte[] encrypt(byte[] data, RoundKeys keys) {
        return transform(Operation.ENCRYPT, data, keys, null);
    }

    /** SeedDecrypt (ECB); the completing zero bytes stay. */
    public static byte[] decrypt(byte[] data, RoundKeys keys) {
        return transform(Operation.DECRYPT, data, keys, null);
    }

    /** SeedCBCEncrypt with a 16-byte iv. */
    public static byte[] cbcEncrypt(byte[] data, RoundKeys keys, byte[] iv) {
        return transform(Operation.CBC_ENCRYPT, data, keys, checkSize(iv, BLOCK_SIZE, "iv"));
    }

    /** SeedCBCDecrypt with a 16-byte iv. */
    public static byte[] cbcDecrypt(byte[] data, RoundKeys keys, byte[] iv) {
        return transform(Operation.CBC_DECRYPT, data, keys, checkSize(iv, BLOCK_SIZE, "iv"));
    }

    private enum Operation { ENCRYPT, DECRYPT, CBC_ENCRYPT, CBC_DECRYPT }

    private static byte[] transform(Operation operation, byte[] data, RoundKeys keys, byte[] iv) {
        Objects.requireNonNull(data, "data");
        Objects.requireNonNull(keys, "keys");
        if (data.length > MAX_BUFFER) {
            throw new IllegalArgumentException("buffer too long: " + data.length + " bytes");
        }
        FernixNative library = Loader.library();
        int rounded = (data.length + BLOCK_SIZE - 1) / BLOCK_SIZE * BLOCK_SIZE;
        // One buffer, transformed in place: the C functions allow src == dst.
        try (WipedMemory buffer = new WipedMemory(rounded);
             WipedMemory chain = new WipedMemory(iv == null ? 0 : BLOCK_SIZE)) {
            buffer.write(0, data, 0, data.length);
            if (iv != null) {
                chain.write(0, iv, 0, BLOCK_SIZE);
            }
            int written = keys.use(roundKeys -> {
                switch (operation) {
                    case ENCRYPT:
                        return library.SeedEncrypt(buffer, buffer, data.length, roundKeys);
                    case DECRYPT:
                        return library.SeedDecrypt(buffer, buffer, data.length, roundKeys);
                    case CBC_ENCRYPT:
                        return library.SeedCBCEncrypt(buffer, buffer, data.length, roundKeys, chain);
                    default:
                        return library.SeedCBCDecrypt(buffer, buffer, data.length, roundKeys, chain);
                }
            });
            return buffer.getByteArray(0, written);
        }
    }

    // --- key file and files -------------------------------------------------

    /**
     * SeedReadUserKey: the key of the key file at keyPath (null: "userkey" in
     * the current directory), created with a new random key where none exists.
     *
     * @throws FernixException when the file can be neither read nor created
     */
    public static UserKey readUserKey(String keyPath) {
        byte[] path = pathArgument(keyPath, "keyPath");
        FernixNative library = Loader.library();
        try (WipedMemory key = new WipedMemory(KEY_SIZE)) {
            int result = library.SeedReadUserKey(path, key);
            if (result != 1 && result != 2) {
                throw new FernixException("cannot read or create the key file " + describe(keyPath));
            }
            return new UserKey(key.getByteArray(0, KEY_SIZE), result == 2);
        }
    }

    /**
     * SeedWriteUserKey: stores the 16-byte key in the key file at keyPath
     * (null: "userkey"); on failure the previous key stays.
     */
    public static void writeUserKey(byte[] key, String keyPath) {
        checkSize(key, KEY_SIZE, "key");
        byte[] path = pathArgument(keyPath, "keyPath");
        FernixNative library = Loader.library();
        try (WipedMemory nativeKey = new WipedMemory(key)) {
            if (library.SeedWriteUserKey(path, nativeKey) != 1) {
                throw new FernixException("cannot write the key file " + describe(keyPath));
            }
        }
    }

    /**
     * SeedEncryptFile: input into output under the key of keyPath (null:
     * "userkey", created when absent); the first headerLength bytes stay clear.
     */
    public static void encryptFile(String input, String output, String keyPath, int headerLength) {
        byte[][] paths = filePaths(input, output, keyPath);
        if (Loader.library().SeedEncryptFile(paths[0], paths[1], paths[2], headerLength) != 1) {
            throw new FernixException("cannot encrypt " + input + " into " + output);
        }
    }

    /** SeedDecryptFile; a missing key file is a failure (no key is created). */
    public static void decryptFile(String input, String output, String keyPath, int headerLength) {
        byte[][] paths = filePaths(input, output, keyPath);
        if (Loader.library().SeedDecryptFile(paths[0], paths[1], paths[2], headerLength) != 1) {
            throw new FernixException("cannot decrypt " + input + " into " + output);
        }
    }

    // --- arguments ------------------------------------------------------------

    static byte[] checkSize(byte[] bytes, int size, String what) {
        Objects.requireNonNull(bytes, what);
        if (bytes.length != size) {
            throw new IllegalArgumentException(what + " must be " + size + " bytes, not " + bytes.length);
        }
        return bytes;
    }

    private static void refuseZeroBytes(byte[] bytes, String what) {
        for (byte b : bytes) {
            if (b == 0) {
                throw new IllegalArgumentException(what + " must not contain zero bytes");
            }
        }
    }

    private static byte[] encode(String text, Charset charset, String problem) {
        try {
            ByteBuffer encoded = charset.newEncoder()
                    .onMalformedInput(CodingErrorAction.REPORT)
                    .onUnmappableCharacter(CodingErrorAction.REPORT)
                    .encode(CharBuffer.wrap(text));
            byte[] bytes = new byte[encoded.remaining()];
            encoded.get(bytes);
            if (encoded.hasArray()) {
                Arrays.fill(encoded.array(), (byte) 0);
            }
            return bytes;
        } catch (CharacterCodingException error) {
            throw new IllegalArgumentException(problem, error);
        }
    }

    private static byte[][] filePaths(String input, String output, String keyPath) {
        Objects.requireNonNull(input, "input");
        Objects.requireNonNull(output, "output");
        return new byte[][] {pathArgument(input, "input"), pathArgument(output, "output"),
                pathArgument(keyPath, "keyPath")};
    }

    /** A path as the C functions take it: zero-terminated, in the encoding Java uses for file names. */
    private static byte[] pathArgument(String path, String what) {
        if (path == null) {
            return null;
        }
        if (path.indexOf('\0') >= 0) {
            throw new IllegalArgumentException(what + " must not contain zero characters");
        }
        byte[] encoded = encode(path, fileNameCharset(), what + " cannot be encoded as a file name");
        return Arrays.copyOf(encoded, encoded.length + 1);
    }

    private static Charset fileNameCharset() {
        String name = System.getProperty("sun.jnu.encoding");
        try {
            return name == null ? Charset.defaultCharset() : Charset.forName(name);
        } catch (RuntimeException unknown) {
            return Charset.defaultCharset();
        }
    }

    private static String describe(String keyPath) {
        return keyPath == null ? "userkey" : keyPath;
    }
}
