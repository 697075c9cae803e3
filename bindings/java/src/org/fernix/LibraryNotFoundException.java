package org.fernix;

/** libfernix could not be loaded; the message says where it was looked for. */
public class LibraryNotFoundException extends FernixException {
    private static final long serialVersionUID = 1L;

    LibraryNotFoundException(String message) {
        super(message);
    }
}
