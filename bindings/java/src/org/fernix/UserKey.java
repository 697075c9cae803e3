package org.fernix;

/** The key of a key file, and whether reading it created the file. */
public final class UserKey {
    private final byte[] key;
    private final boolean created;

    UserKey(byte[] key, boolean created) {
        this.key = key;
        this.created = created;
    }

    /** The 16 key bytes; the array is the caller's to wipe when done. */
    public byte[] key() {
        return key;
    }

    /** True when no key file existed and a new random key was stored. */
    public boolean created() {
        return created;
    }
}
