package org.fernix;

/** FernixSend did not get a reply: {@link #getCode()} is its result. */
public class SendException extends FernixException {
    private static final long serialVersionUID = 1L;

    private final int code;

    SendException(int code) {
        super("FernixSend returned " + code + ": " + textOf(code));
        this.code = code;
    }

    /** -1 no connection, -2 write failed, -3 no ENQ message or no reply, -5 too long or null. */
    public int getCode() {
        return code;
    }

    /** The fixed text of a result code, as in the message. */
    public static String textOf(int code) {
        switch (code) {
            case -1:
                return "the connection could not be opened (log: InitializeCTX or SSLOpenServer lines)";
            case -2:
                return "the request could not be written (log: FernixSend / SSLWrite error)";
            case -3:
                return "no ENQ message or no reply (log: FernixSend / ENQ Recv error. or SSLRead error)";
            case -5:
                return "address over 16 characters, text over 200 bytes, or a null argument"
                        + " (log: FernixSend / Data Length Error.)";
            default:
                return "an unexpected result";
        }
    }
}
