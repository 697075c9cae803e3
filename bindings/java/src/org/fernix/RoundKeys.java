package org.fernix;

import com.sun.jna.Pointer;

import java.util.concurrent.locks.ReadWriteLock;
import java.util.concurrent.locks.ReentrantReadWriteLock;

/**
 * The 32 round-key words of a key (SeedEncRoundKey), kept in native memory
 * that {@link #close()} clears and frees: a Java array could be copied by the
 * collector where nothing wipes it. One object serves encryption and
 * decryption and may be used by many threads at once; close it when done.
 */
public final class RoundKeys implements AutoCloseable {
    private final WipedMemory words = new WipedMemory(Fernix.ROUND_KEY_WORDS * 4L);
    // Readers are the cipher calls; close() waits for them, so no call reads
    // round keys that are being cleared or freed.
    private final ReadWriteLock lock = new ReentrantReadWriteLock();
    private boolean closed;

    private RoundKeys() {
    }

    /** The round keys of a 16-byte key; the caller's array is left as it is. */
    public static RoundKeys of(byte[] key16) {
        Fernix.checkSize(key16, Fernix.KEY_SIZE, "key");
        FernixNative library = Loader.library();
        RoundKeys keys = new RoundKeys();
        try (WipedMemory key = new WipedMemory(key16)) {
            library.SeedEncRoundKey(keys.words, key);
        }
        return keys;
    }

    interface Call {
        int run(Pointer roundKeys);
    }

    int use(Call call) {
        lock.readLock().lock();
        try {
            if (closed) {
                throw new IllegalStateException("these round keys are closed");
            }
            return call.run(words);
        } finally {
            lock.readLock().unlock();
        }
    }

    /** Clears and frees the round keys; later use throws IllegalStateException. */
    @Override
    public void close() {
        lock.writeLock().lock();
        try {
            if (!closed) {
                closed = true;
                words.close();
            }
        } finally {
            lock.writeLock().unlock();
        }
    }

    // A RoundKeys the host never closed is still cleared before its memory is freed.
    @Override
    protected void finalize() {
        close();
    }
}
