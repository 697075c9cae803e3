package org.fernix;

import java.nio.charset.StandardCharsets;

/**
 * Runs in a child JVM for what one JVM cannot vary: its environment, its
 * system properties at load time, its current directory. Prints "ok" and the
 * reply, or the exception's class and message.
 *   Probe send ADDRESS PORT TEXT | Probe encrypt
 */
final class Probe {
    private Probe() {
    }

    public static void main(String[] args) {
        try {
            if (args[0].equals("send")) {
                System.out.println("ok " + Fernix.send(args[1], Integer.parseInt(args[2]), args[3]));
            } else {
                try (RoundKeys keys = RoundKeys.of(new byte[16])) {
                    System.out.println("ok " + Fernix.encrypt("x".getBytes(StandardCharsets.US_ASCII), keys).length);
                }
            }
        } catch (SendException failure) {
            System.out.println("SendException " + failure.getCode() + " " + failure.getMessage());
        } catch (RuntimeException failure) {
            System.out.println(failure.getClass().getSimpleName() + " " + failure.getMessage());
        }
    }
}
