package org.fernix;

import static org.junit.jupiter.api.Assertions.assertArrayEquals;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.io.BufferedReader;
import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.IOException;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.Callable;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import java.util.stream.Stream;

import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * Exchanges with the development server, started in the current directory
 * (run-tests.sh makes it a scratch one), where FernixSend finds the
 * certificates that `fernix pki` writes.
 */
class ExchangeTest {
    private static Process server;
    private static int port;

    @BeforeAll
    static void startServer() throws Exception {
        String cli = System.getenv("FERNIX_CLI");
        if (cli == null || cli.isEmpty()) {
            throw new IllegalStateException("set FERNIX_CLI to the fernix tool");
        }
        Process pki = new ProcessBuilder(cli, "pki", ".").redirectErrorStream(true).start();
        String pkiOutput = ChildJvm.readAll(pki.getInputStream());
        assertEquals(0, pki.waitFor(), pkiOutput);
        server = new ProcessBuilder(cli, "serve", "--reply", "APPROVED").redirectErrorStream(true).start();
        String line = new BufferedReader(new InputStreamReader(server.getInputStream(), StandardCharsets.UTF_8))
                .readLine();
        Matcher listening = Pattern.compile("listening on 127\\.0\\.0\\.1:(\\d+)").matcher(line == null ? "" : line);
        if (!listening.lookingAt()) {
            server.destroyForcibly();
            throw new IllegalStateException("fernix serve did not start: " + line);
        }
        port = Integer.parseInt(listening.group(1));
    }

    @AfterAll
    static void stopServer() throws InterruptedException {
        if (server != null) {
            server.destroy();
            server.waitFor(10, TimeUnit.SECONDS);
        }
    }

    @Test
    void anExchangeReturnsTheReplyAndLogsTheRequest() throws IOException {
        assertEquals("APPROVED", Fernix.send("127.0.0.1", port, "PAY 5.00"));
        assertArrayEquals(ascii("APPROVED"), Fernix.send("127.0.0.1", port, ascii("PAY 5.00")));
        assertEquals("APPROVED", Fernix.send("127.0.0.1", port, "PAY 5,00 \u20ac"));

        ByteArrayOutputStream logged = new ByteArrayOutputStream();
        File[] days = new File("log").listFiles();  // one file a day: midnight may split them
        assertTrue(days != null && days.length > 0, "no log files");
        Arrays.sort(days);
        for (File day : days) {
            logged.write(Files.readAllBytes(day.toPath()));
        }
        String log = new String(logged.toByteArray(), StandardCharsets.UTF_8);
        assertTrue(log.contains("SEND DATA           \u0002PAY 5.00\u0003\n"), log);
        assertTrue(log.contains("SEND DATA           \u0002PAY 5,00 \u20ac\u0003\n"), log);
    }

    static Stream<Arguments> failures() {
        return Stream.of(
                Arguments.of("nobody listening", "127.0.0.1", 1, "x", -1, "could not be opened"),
                Arguments.of("not an IPv4 address", "localhost", 0, "x", -1, "could not be opened"),
                Arguments.of("text over 200 bytes", "127.0.0.1", 0, repeat('x', 201), -5, "text over 200 bytes"));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("failures")
    void failuresThrowWithTheCodeAndItsText(String name, String address, int fixedPort, String text, int code,
            String meaning) {
        SendException failure = assertThrows(SendException.class,
                () -> Fernix.send(address, fixedPort == 0 ? port : fixedPort, text));
        assertEquals(code, failure.getCode());
        assertTrue(failure.getMessage().contains(meaning), failure.getMessage());
    }

    @Test
    void aDirectoryWithoutCertificatesFailsWithMinusOne() throws Exception {
        File empty = Files.createTempDirectory("fernix-no-certificates").toFile();
        try {
            String output = ChildJvm.probe(empty, ChildJvm.realLibrary(), null,
                    "send", "127.0.0.1", Integer.toString(port), "PAY 5.00");
            assertTrue(output.startsWith("SendException -1 "), output);
        } finally {
            File[] logs = new File(empty, "log").listFiles();
            for (File log : logs == null ? new File[0] : logs) {
                log.delete();
            }
            new File(empty, "log").delete();
            empty.delete();
        }
    }

    static Stream<Arguments> refused() {
        return Stream.of(
                Arguments.of("non-ASCII address", (Runnable) () -> Fernix.send("127.0.0.\u0661", port, "x")),
                Arguments.of("zero byte in the text", (Runnable) () -> Fernix.send("127.0.0.1", port, "a\0b")),
                Arguments.of("zero byte in the text bytes",
                        (Runnable) () -> Fernix.send("127.0.0.1", port, new byte[] {'a', 0, 'b'})),
                Arguments.of("zero byte in the address", (Runnable) () -> Fernix.send("127.0.0.1\0", port, "x")),
                Arguments.of("text that is not Unicode", (Runnable) () -> Fernix.send("127.0.0.1", port, "\ud800")));
    }

    @ParameterizedTest(name = "{0}")
    @MethodSource("refused")
    void argumentsTheLibraryCannotTakeAreRefusedBeforeTheCall(String name, Runnable call) {
        assertThrows(IllegalArgumentException.class, call::run);
    }

    @Test
    void exchangesRunOnSeveralThreadsAtOnce() throws Exception {
        ExecutorService pool = Executors.newFixedThreadPool(4);
        try {
            List<Future<String>> replies = new ArrayList<>();
            for (int i = 0; i < 16; i++) {
                String text = "PAY " + i;
                replies.add(pool.submit((Callable<String>) () -> Fernix.send("127.0.0.1", port, text)));
            }
            for (Future<String> reply : replies) {
                assertEquals("APPROVED", reply.get(60, TimeUnit.SECONDS));
            }
        } finally {
            pool.shutdownNow();
        }
    }

    private static byte[] ascii(String text) {
        return text.getBytes(StandardCharsets.US_ASCII);
    }

    private static String repeat(char c, int count) {
        char[] chars = new char[count];
        Arrays.fill(chars, c);
        return new String(chars);
    }
}
