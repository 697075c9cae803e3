/*
 * fernix.h - the one public header of the fernix library.
 *
 * fernix does two jobs for a host application:
 *
 *   1. One transaction exchange with a transaction server (FernixSend):
 *      mutual TLS with the client certificate and key in "server2.pem",
 *      a session key from the server's ENQ message, the request framed and
 *      encrypted with the library's SEED variant, the reply decrypted and
 *      copied back.  Every step is appended to log/fernixYYYYMMDD.log in
 *      the current directory (a new directory 0770, a new file 0660, less
 *      the umask: the log holds requests and replies in clear).
 *
 *   2. Its block cipher: the key schedule (SeedEncRoundKey), ECB
 *      (SeedEncrypt, SeedDecrypt) and CBC (SeedCBCEncrypt, SeedCBCDecrypt)
 *      on memory buffers, a 16-byte user key kept in a file
 *      (SeedReadUserKey, SeedWriteUserKey) and whole-file encryption behind
 *      a clear header (SeedEncryptFile, SeedDecryptFile).
 *
 * The cipher is SEED (RFC 4269) with a changed round function: a standard
 * SEED implementation gives other ciphertexts.
 *
 * Timing: on x86 and x86-64 CPUs with AES-NI (x86-64 best with VAES and
 *         AVX2), runs of three or more blocks in SeedEncrypt, SeedDecrypt,
 *         SeedCBCDecrypt and the file functions go through SIMD code that
 *         makes no secret-dependent memory access.  Everything else uses table
 *         lookups indexed by secret data, which cache timing may reveal:
 *         the key schedule, single blocks and the last one or two blocks
 *         of a run, CBC encryption, and all work on other CPUs.
 *
 * Sizes:  a key is 16 bytes, round keys are 32 uint32_t words, a block is
 *         16 bytes, a CBC IV is 16 bytes, FernixSend's reply buffer must
 *         hold 257 bytes.  Buffer operations write the length rounded up to
 *         a multiple of 16; a final partial block is completed with zero
 *         bytes, and decryption does not remove them.
 *
 * Threads: every cipher and file function keeps no state and may run on
 *         many threads at once (a round-key array may be shared, since it
 *         is only read).  FernixSend may run on several threads at once:
 *         each thread has its own connection.  Calls that share one key
 *         file must be serialised by the host.
 *
 * Loading the library registers fork handlers (pthread_atfork; Windows has
 * no fork), so that a child forked while threads log can log itself; it
 * does nothing else when loaded: no thread, file, socket or TLS work.  The
 * first FernixSend registers the handlers of its cache too.  Unloading it
 * frees what FernixSend keeps between calls (see there), and nothing is
 * thrown across this interface.
 */
#ifndef FERNIX_H
#define FERNIX_H

/* The library's version, the one place it is written down (the build reads
 * it from here).  The major number is the shared library's SONAME version:
 * it changes only when an existing call changes. */
#define FERNIX_VERSION_MAJOR 1
#define FERNIX_VERSION_MINOR 0
#define FERNIX_VERSION_PATCH 0
#define FERNIX_VERSION_STRING "1.0.0"

#include <stdint.h>

/*
 * FERNIX_API marks the ten functions for the linker; FERNIX_CALL is their
 * calling convention.  On 32-bit Windows that is __stdcall, the Windows
 * API's own (WINAPI): the callee pops its arguments and fernix.dll exports
 * the plain names ("SeedEncrypt", no underscore, no "@16"), because the
 * hosts still built for 32 bits call nothing else or default to it: VB6
 * and VBA Declare, .NET P/Invoke on x86, PowerBuilder external functions.
 * A C or C++ host that includes this header needs nothing of its own.
 * Everywhere else there is one convention and FERNIX_CALL is empty.
 */
#if defined(_WIN32)
#  if defined(FERNIX_BUILDING) || defined(FERNIX_STATIC)
     /* src/fernix.def names the exports; the static archive has none */
#    define FERNIX_API
#  else
#    define FERNIX_API __declspec(dllimport)
#  endif
#  if defined(_M_IX86) || defined(__i386__)
#    define FERNIX_CALL __stdcall
#  else
#    define FERNIX_CALL
#  endif
#else
#  define FERNIX_API __attribute__((visibility("default")))
#  define FERNIX_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------ */
/* Transaction exchange                                                */
/* ------------------------------------------------------------------ */

/*
 * FernixSend - run one exchange with the transaction server.
 *
 *   address  dotted IPv4 address, at most 16 characters: four parts of
 *            decimal digits 0 to 255, then nothing or only blanks (0x20),
 *            as in a blank-filled field ("127.0.0.1       "). A part may
 *            carry leading zeros only where octal and decimal read it the
 *            same: zeros and at most one digit 0 to 7 ("127.000.000.001"
 *            yes; "010", "09", "0x7f" no). Anything else, a host name,
 *            fewer or more parts, leading blanks, tabs or text after a
 *            blank, gives -1 before any connection is attempted.
 *   port     TCP port (its low 16 bits are used)
 *   text     request text, at most 200 bytes, any byte but zero
 *   reply    caller's buffer of at least 257 bytes. On success it holds the
 *            decrypted reply (whole 16-byte blocks, m bytes) less its first
 *            and its last byte, then three zero bytes: m + 1 bytes written.
 *            For a reply framed like the request (0x02, the text, 0x03, zero
 *            bytes up to a whole block) that is the text, then 0x03 and zero
 *            bytes; only when the frame fills its last block exactly is it
 *            the text and zero bytes, with no 0x03. So 0x02 "OK" 0x03 and 12
 *            zero bytes leave "OK", 0x03 and 14 zero bytes (17 bytes), and
 *            0x02, 14 text bytes and 0x03 leave the 14 bytes and 3 zero
 *            bytes. After a failure (any negative result) reply is untouched.
 *
 * Returns  0  the reply was received and copied into reply
 *         -1  the connection could not be opened (the log says why)
 *         -2  writing the request failed
 *         -3  reading the ENQ message failed or gave fewer than 16 bytes,
 *             or reading the reply failed
 *         -5  address or text too long, or a null argument
 *
 * The whole ENQ message must arrive before the request is sent: whatever
 * is readable then is dropped, and a record that arrives later cannot be
 * told from the reply.
 *
 * Each step (connect, TLS handshake, ENQ read, request write, reply read)
 * has 15 seconds on a monotonic clock, however slowly the server sends;
 * a signal that interrupts a step (an interval timer's, with or without
 * SA_RESTART) neither ends nor extends it.
 *
 * Kept between calls, for speed: the TLS context built from the bytes of
 * "server2.pem" and "ca.pem" (so the decoded private key stays in memory
 * until the library is unloaded, which wipes it; a changed file is read at
 * the next call, and files whose size, inode and times are unchanged and
 * settled are read again at least every 10 seconds), rebuilt every 10
 * minutes when the system's store is used; and the TLS
 * sessions a server issues, each offered once, for at most five minutes
 * after the full handshake they descend from (sessions issued on resumed
 * connections keep that deadline), or the server's own shorter limit.  A
 * resumed connection does not show the server the client certificate
 * again: a server that revokes a client certificate can rely on this
 * library showing it the certificate in a full handshake on every
 * connection from five minutes after the revocation on (sooner with a
 * shorter ticket lifetime hint; a server that must refuse at once issues
 * no tickets and keeps no session cache).  A server that
 * aborts a resumed connection gets one new full handshake at once and is
 * offered no more sessions.
 *
 * Needs "server2.pem" in the current directory: the client certificate,
 * then the certificates of its chain (the issuing CAs up to one the server
 * trusts; the root may be left out), sent in file order, and the
 * certificate's unencrypted private key before, between or after them.  A key that is not the
 * certificate's, of whatever type, or an encrypted one (no pass phrase is
 * asked for) gives -1 at once, as does a certificate that does not decode.
 * With no chain in the file, OpenSSL sends what it finds of the path in
 * "ca.pem".  The server certificate is checked against "ca.pem" there, or,
 * only when nothing at all has that name, the system's store (a "ca.pem"
 * that cannot be read trusts no server), and must name the address
 * connected to: as an
 * iPAddress subjectAltName, or, in a certificate without subjectAltName,
 * as its only subject common name in canonical dotted form.
 */
FERNIX_API int32_t FERNIX_CALL FernixSend(const char *address, int32_t port,
                                          const char *text, char *reply);

/* ------------------------------------------------------------------ */
/* Block cipher                                                        */
/* ------------------------------------------------------------------ */

/*
 * SeedEncRoundKey - fill round_keys (32 words) from the 16-byte user_key.
 * One array serves encryption and decryption.  Returns round_keys.
 */
FERNIX_API uint32_t *FERNIX_CALL SeedEncRoundKey(uint32_t *round_keys,
                                                 const unsigned char *user_key);

/*
 * SeedEncrypt / SeedDecrypt - ECB over a buffer.
 *
 * Copy length bytes from src to dst and transform them in dst, block by
 * block; dst must hold the length rounded up to 16.  src and dst may be the
 * same buffer; other overlaps are not supported.  Return the number of
 * bytes written, 16 * ceil(length / 16), or 0 for a length of 0 or less
 * or above 2147483632, whose rounded size an int32_t cannot hold (dst is
 * then untouched).  SeedDecrypt of a length that is not a multiple
 * of 16 decrypts the last block with whatever dst held beyond the length.
 */
FERNIX_API int32_t FERNIX_CALL SeedEncrypt(const unsigned char *src, unsigned char *dst,
                                           int32_t length, const uint32_t *round_keys);
FERNIX_API int32_t FERNIX_CALL SeedDecrypt(const unsigned char *src, unsigned char *dst,
                                           int32_t length, const uint32_t *round_keys);

/*
 * SeedCBCEncrypt / SeedCBCDecrypt - CBC over a buffer, the chain starting
 * from the 16-byte iv, which is only read.  Same buffers, rounding and
 * results as the ECB pair.  To continue one chain over several calls, pass
 * the last 16 ciphertext bytes of one call as the iv of the next.
 */
FERNIX_API int32_t FERNIX_CALL SeedCBCEncrypt(const unsigned char *src, unsigned char *dst,
                                              int32_t length, const uint32_t *round_keys,
                                              const unsigned char *iv);
FERNIX_API int32_t FERNIX_CALL SeedCBCDecrypt(const unsigned char *src, unsigned char *dst,
                                              int32_t length, const uint32_t *round_keys,
                                              const unsigned char *iv);

/* ------------------------------------------------------------------ */
/* User key file and file encryption                                   */
/* ------------------------------------------------------------------ */

/*
 * SeedReadUserKey - read the 16-byte key from the key file at path (null
 * means "userkey" in the current directory) into key.
 *
 * A new key file appears only complete: it is written and synced under no
 * name (or a temporary ".NAME.XXXXXX.tmp") and then linked into place
 * without replacing anything, so a process killed meanwhile leaves no empty
 * key file.  Of two processes creating the same key file, the second reads
 * the first one's key.  A dangling symbolic link at path is not created
 * through (it may have been planted): 0.  Character and block devices and
 * sockets are refused (a link to /dev/zero would give a key of zeros); a
 * FIFO is read like a file.
 *
 * Returns 1  the key was read from the existing file
 *         2  no file existed: a new random key was stored in a new
 *            owner-only file and placed in key
 *         0  failure (unreadable file, a file shorter than 16 bytes, a
 *            device, no random bytes, the file cannot be created); key is
 *            untouched
 */
FERNIX_API int32_t FERNIX_CALL SeedReadUserKey(const char *path, unsigned char *key);

/*
 * SeedWriteUserKey - store the 16-byte key in the key file at path (null
 * means "userkey").  The key goes to a temporary file in the key file's
 * directory (on Linux an unnamed one), is synced and only then named: linked
 * to path when no file was there, else renamed over it from a temporary
 * name ".NAME.XXXXXX.tmp".  A failure or a kill leaves the previous key
 * (after a kill between that link and rename, also a complete new key file
 * under the temporary name; where the file system has no unnamed files, a
 * partial one).  A symbolic link at path is followed and its target
 * replaced (the link stays); a dangling link is refused.  A replaced file
 * keeps its owner, group, ACL, extended attributes and 0777 permission
 * bits; set-user-ID, set-group-ID and sticky are dropped.  A new file is
 * owner-only.  Where a rename cannot keep the file (it has several hard
 * links, its owner cannot be kept, no file may be created in its
 * directory), the key is written into the file itself: one 16-byte write
 * at offset 0, then a truncation to 16 bytes and a sync; a failure or a
 * kill then leaves whatever of the new key was written.  Where the
 * directory refuses the rename (sticky, append-only; on Windows another
 * process holding the file open), the finished file is copied in and the
 * temporary file emptied before it is removed, so a directory that refuses
 * the removal too keeps an empty file, not a copy of the key (the result
 * is 1).  A file that "wb" could not open for writing stays refused, as do
 * devices and FIFOs.
 *
 * Returns 1 on success, 0 on failure (the previous key then stays).
 */
FERNIX_API int32_t FERNIX_CALL SeedWriteUserKey(const char *path, const unsigned char *key);

/*
 * SeedEncryptFile / SeedDecryptFile - encrypt or decrypt the file at
 * in_path into out_path under the key of the key file key_path (null means
 * "userkey").  Encryption creates the key file with a new key when it is
 * absent; decryption then returns 0 and creates nothing (a new key could
 * not decrypt anything).  The first header_length bytes (none when 0 or
 * less) pass through in the clear; the body is ECB, its last block
 * completed with zero bytes.  Decryption drops a trailing partial block and
 * does not remove the zero bytes.
 *
 * The output replaces what out_path held only when the call succeeds: it is
 * written to a temporary file in the output's directory (beside a symbolic
 * link's target, which is replaced while the link stays; on Linux an
 * unnamed file), synced and only then named: linked to the output's name
 * when that was absent, else renamed over the output from a temporary name
 * ".NAME.XXXXXX.tmp".  A failed call, a full disk or a kill leaves the
 * earlier output or none; a kill between that link and rename also leaves
 * the complete new file under the temporary name, and where the file
 * system has no unnamed files a kill may leave a partial temporary file
 * (neither matches "*" or "*.enc").  A new output gets the rights "wb"
 * gives (0666 less the umask); a replaced one keeps its mode, owner, group,
 * ACL and extended attributes.  Written in place instead, as "wb" writes,
 * is an output that is not a regular file (a device, a FIFO), has several
 * hard links, belongs to an owner or group that the process cannot give a
 * new file, or lies in a directory where no temporary file may be made
 * (rights, name length); then the earlier output is not kept: a kill leaves
 * it emptied and partly written, a failure removes its name but leaves the
 * bytes written so far under its other hard links, and a device or FIFO
 * keeps what it was given.  Where the directory refuses the rename (sticky,
 * append-only; on Windows another process holding the output open), the
 * finished file is copied into the output and the temporary file emptied
 * before it is removed, so a directory that refuses the removal too keeps
 * an empty file, not a copy.  A full disk or quota never falls back to
 * writing in place.
 *
 * Returns 1 on success, 0 on failure: no key, the input unreadable, the
 * output not writable or the disk full, or out_path naming the input or
 * the key file by any name (then refused before anything is opened for
 * writing).
 */
FERNIX_API int32_t FERNIX_CALL SeedEncryptFile(const char *in_path, const char *out_path,
                                               const char *key_path, int32_t header_length);
FERNIX_API int32_t FERNIX_CALL SeedDecryptFile(const char *in_path, const char *out_path,
                                               const char *key_path, int32_t header_length);

#ifdef __cplusplus
}
#endif

#endif /* FERNIX_H */
