package org.fernix;

import com.sun.jna.Library;
import com.sun.jna.Pointer;

/**
 * The ten functions of fernix.h as JNA maps them. Every byte buffer is a
 * Pointer to memory the binding owns, so that it can clear what held a
 * secret; JNA's own byte[] copies are freed without being wiped.
 */
interface FernixNative extends Library {
    int FernixSend(Pointer address, int port, Pointer text, Pointer reply);

    Pointer SeedEncRoundKey(Pointer roundKeys, Pointer userKey);

    int SeedEncrypt(Pointer src, Pointer dst, int length, Pointer roundKeys);

    int SeedDecrypt(Pointer src, Pointer dst, int length, Pointer roundKeys);

    int SeedCBCEncrypt(Pointer src, Pointer dst, int length, Pointer roundKeys, Pointer iv);

    int SeedCBCDecrypt(Pointer src, Pointer dst, int length, Pointer roundKeys, Pointer iv);

    // Paths are not secret: zero-terminated bytes in the platform's file name encoding.
    int SeedReadUserKey(byte[] path, Pointer key);

    int SeedWriteUserKey(byte[] path, Pointer key);

    int SeedEncryptFile(byte[] inPath, byte[] outPath, byte[] keyPath, int headerLength);

    int SeedDecryptFile(byte[] inPath, byte[] outPath, byte[] keyPath, int headerLength);
}
