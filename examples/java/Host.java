import org.fernix.Fernix;
import org.fernix.SendException;

/**
 * The smallest Java host: one exchange with a transaction server, run where
 * "server2.pem" and "ca.pem" are (fernix pki makes a set for trying).
 *
 *   javac -cp /usr/local/share/java/fernix.jar Host.java
 *   java -cp /usr/local/share/java/fernix.jar:/usr/share/java/jna.jar:. Host 127.0.0.1 PORT [TEXT]
 */
public final class Host {
    private Host() {
    }

    public static void main(String[] args) {
        if (args.length < 2 || args.length > 3) {
            System.err.println("usage: Host ADDRESS PORT [TEXT]");
            System.exit(2);
        }
        String text = args.length == 3 ? args[2] : "PAY 5.00";
        try {
            String reply = Fernix.send(args[0], Integer.parseInt(args[1]), text);
            System.out.println("reply: " + reply);
        } catch (SendException failure) {
            // The log under log/ says which step failed.
            System.err.println(failure.getMessage());
            System.exit(1);
        }
    }
}
