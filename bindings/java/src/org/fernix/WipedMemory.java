package org.fernix;

import com.sun.jna.Memory;

/**
 * Native memory that starts as zero bytes and is cleared before it is freed,
 * for everything that may hold a key, a round key or a host's data.
 */
final class WipedMemory extends Memory {
    WipedMemory(long size) {
        super(Math.max(size, 1));  // JNA refuses a size of 0; the C side reads nothing then
        clear();
    }

    WipedMemory(byte[] data) {
        this(data.length);
        write(0, data, 0, data.length);
    }

    @Override
    public void close() {
        clear();
        super.close();
    }
}
