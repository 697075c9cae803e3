package org.fernix;

/** A fernix call reported failure. */
public class FernixException extends RuntimeException {
    private static final long serialVersionUID = 1L;

    public FernixException(String message) {
        super(message);
    }
}
