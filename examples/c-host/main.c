/*
 * fernix_host - the smallest host of the fernix library: encrypts a buffer
 * and runs one transaction exchange.
 *
 *   usage: fernix_host ADDRESS PORT [TEXT]
 *
 * Run it in a directory holding "server2.pem" (client certificate and key)
 * and "ca.pem" (the server's CA); `fernix pki DIR` writes throwaway ones and
 * `fernix serve` runs a matching development server.
 */
#include <fernix.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int encrypt_buffer(void)
{
    /* A fixed key keeps the example short; real hosts keep theirs in a key
       file (SeedReadUserKey). */
    static const unsigned char key[16] = {
        0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
        0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};
    static const unsigned char iv[16] = {0};
    const char message[] = "a host buffer, not a multiple of 16";
    const int32_t length = (int32_t)strlen(message);
    uint32_t round_keys[32];
    unsigned char cipher[48];
    unsigned char plain[48];
    int32_t written;

    SeedEncRoundKey(round_keys, key);
    written = SeedCBCEncrypt((const unsigned char *)message, cipher, length, round_keys, iv);
    printf("SeedCBCEncrypt: %d bytes in, %d bytes out\n", (int)length, (int)written);
    SeedCBCDecrypt(cipher, plain, written, round_keys, iv);
    /* The zero bytes that completed the last block stay after the text. */
    if (memcmp(plain, message, (size_t)length) != 0) {
        fprintf(stderr, "fernix_host: the buffer did not survive the round trip\n");
        return 1;
    }
    printf("round trip holds: %.*s\n", (int)length, (const char *)plain);
    return 0;
}

static const char *explain(int32_t result)
{
    switch (result) {
    case -1: return "the connection could not be opened";
    case -2: return "sending the request failed";
    case -3: return "the ENQ message or the reply could not be read";
    case -5: return "address or text too long";
    default: return "unexpected result";
    }
}

int main(int argc, char **argv)
{
    char reply[257];
    char *end = NULL;
    long port;
    int32_t result;

    if (argc < 3 || argc > 4) {
        fprintf(stderr, "usage: %s ADDRESS PORT [TEXT]\n", argv[0]);
        return 2;
    }
    port = strtol(argv[2], &end, 10);
    if (*argv[2] == '\0' || *end != '\0' || port < 1 || port > 65535) {
        fprintf(stderr, "%s: port must be a number from 1 to 65535\n", argv[0]);
        return 2;
    }
    if (encrypt_buffer() != 0) return 1;

    result = FernixSend(argv[1], (int32_t)port, argc == 4 ? argv[3] : "hello from the C host", reply);
    if (result != 0) {
        fprintf(stderr, "FernixSend: %s (%d); see log/ for the steps\n", explain(result), (int)result);
        return 1;
    }
    /* The reply ends with the frame's closing 0x03 unless it filled the buffer. */
    reply[strcspn(reply, "\x03")] = '\0';
    printf("reply: %s\n", reply);
    return 0;
}
