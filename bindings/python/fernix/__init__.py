"""ctypes wrapper of the fernix library: the ten C functions of fernix.h with
their exact argument and result types, plus small Pythonic helpers.

The library is loaded when the module is imported: from the path in the
FERNIX_LIBRARY environment variable when it is set, else from the system's
search path (libfernix.so.1; LD_LIBRARY_PATH, the ldconfig cache).

    import fernix
    keys = fernix.round_keys(bytes(16))
    cipher = fernix.encrypt(b"some bytes", keys)
    reply = fernix.send("127.0.0.1", 9443, "hello")   # raises fernix.SendError
"""

import ctypes
import ctypes.util
import os
import sys

# The library's version this wrapper is written for (FERNIX_VERSION_STRING).
__version__ = "1.0.0"

__all__ = [
    "__version__", "FernixError", "LibraryNotFoundError", "SendError",
    "KEY_SIZE", "BLOCK_SIZE", "ROUND_KEY_WORDS", "REPLY_SIZE", "MAX_TEXT",
    "round_keys", "encrypt", "decrypt", "cbc_encrypt", "cbc_decrypt",
    "read_user_key", "write_user_key", "encrypt_file", "decrypt_file", "send",
]

KEY_SIZE = 16
BLOCK_SIZE = 16
ROUND_KEY_WORDS = 32
REPLY_SIZE = 257
MAX_TEXT = 200

_u8_p = ctypes.POINTER(ctypes.c_ubyte)
_u32_p = ctypes.POINTER(ctypes.c_uint32)

RoundKeys = ctypes.c_uint32 * ROUND_KEY_WORDS


class FernixError(Exception):
    """A library call reported failure. For the file and key functions .cause
    names what the package could see for itself (an input missing, a key file
    absent or too short, an output directory missing or not writable), or is
    None when nothing visible explains it."""

    def __init__(self, message, cause=None):
        super().__init__(f"{message}: {cause}" if cause else f"{message} (the cause is not visible here)")
        self.cause = cause


class LibraryNotFoundError(ImportError):
    """libfernix could not be loaded; the message says where it was looked for."""


def _candidates():
    explicit = os.environ.get("FERNIX_LIBRARY")
    if explicit:
        return [explicit]  # asked for by name: no silent fallback to another copy
    names = ["fernix.dll"] if sys.platform == "win32" else ["libfernix.so.1"]
    found = ctypes.util.find_library("fernix")
    return ([found] if found and found not in names else []) + names


def _open_library():
    tried = []
    for candidate in _candidates():
        try:
            # WinDLL is __stdcall, the convention of the 32-bit fernix.dll; on
            # x64 Windows there is one convention and both loaders are the same.
            return (ctypes.WinDLL if sys.platform == "win32" else ctypes.CDLL)(candidate)
        except OSError as error:
            tried.append(f"  {candidate}: {error}")
    where = ("FERNIX_LIBRARY=" + os.environ["FERNIX_LIBRARY"] if os.environ.get("FERNIX_LIBRARY")
             else "the system's library search path (LD_LIBRARY_PATH, the ldconfig cache)")
    raise LibraryNotFoundError(
        "the fernix library could not be loaded from " + where + ":\n" + "\n".join(tried) +
        "\nSet FERNIX_LIBRARY to the path of libfernix.so.1 (for example "
        "FERNIX_LIBRARY=/opt/fernix/lib/libfernix.so.1), or install fernix where the system finds it.")


def _load():
    lib = _open_library()
    signatures = {
        "FernixSend": (ctypes.c_int32, [ctypes.c_char_p, ctypes.c_int32, ctypes.c_char_p, ctypes.c_char_p]),
        "SeedEncRoundKey": (_u32_p, [_u32_p, _u8_p]),
        "SeedEncrypt": (ctypes.c_int32, [_u8_p, _u8_p, ctypes.c_int32, _u32_p]),
        "SeedDecrypt": (ctypes.c_int32, [_u8_p, _u8_p, ctypes.c_int32, _u32_p]),
        "SeedCBCEncrypt": (ctypes.c_int32, [_u8_p, _u8_p, ctypes.c_int32, _u32_p, _u8_p]),
        "SeedCBCDecrypt": (ctypes.c_int32, [_u8_p, _u8_p, ctypes.c_int32, _u32_p, _u8_p]),
        "SeedReadUserKey": (ctypes.c_int32, [ctypes.c_char_p, _u8_p]),
        "SeedWriteUserKey": (ctypes.c_int32, [ctypes.c_char_p, _u8_p]),
        "SeedEncryptFile": (ctypes.c_int32, [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int32]),
        "SeedDecryptFile": (ctypes.c_int32, [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int32]),
    }
    for name, (restype, argtypes) in signatures.items():
        function = getattr(lib, name)
        function.restype = restype
        function.argtypes = argtypes
    return lib


lib = _load()


class SendError(FernixError):
    """FernixSend did not get a reply: .code is its result, .text what it means."""

    TEXTS = {
        -1: "the connection could not be opened (log: InitializeCTX or SSLOpenServer lines)",
        -2: "the request could not be written (log: FernixSend / SSLWrite error)",
        -3: "no ENQ message or no reply (log: FernixSend / ENQ Recv error. or SSLRead error)",
        -5: "address over 16 characters, text over 200 bytes, or a null argument (log: FernixSend / "
            "Data Length Error.)",
    }

    def __init__(self, code):
        self.code = code
        self.text = self.TEXTS.get(code, "an unexpected result")
        super().__init__(f"FernixSend returned {code}: {self.text}")


def _bytes_arg(data, size=None, what="buffer"):
    data = bytes(data)
    if size is not None and len(data) != size:
        raise ValueError(f"{what} must be {size} bytes, not {len(data)}")
    return (ctypes.c_ubyte * max(len(data), 1)).from_buffer_copy(data.ljust(1, b"\0"))


def _path_arg(path, what="path"):
    if path is None:
        return None
    encoded = os.fsencode(path)
    # The C string would end at the zero byte and name another file.
    if b"\0" in encoded:
        raise ValueError(f"{what} must not contain a zero byte: {path!r}")
    return encoded


def round_keys(key):
    """SeedEncRoundKey: the 32 round-key words of a 16-byte key."""
    keys = RoundKeys()
    lib.SeedEncRoundKey(keys, _bytes_arg(key, KEY_SIZE, "key"))
    return keys


# The buffer functions once more, taking the caller's memory as it is: a
# bytes object's own buffer as the source, and the destination the bytes
# object that is returned (CPython) or one ctypes buffer copied once.
_buffer_type = ctypes.WINFUNCTYPE if sys.platform == "win32" else ctypes.CFUNCTYPE
_ecb_type = _buffer_type(ctypes.c_int32, ctypes.c_char_p, ctypes.c_void_p, ctypes.c_int32, _u32_p)
_cbc_type = _buffer_type(ctypes.c_int32, ctypes.c_char_p, ctypes.c_void_p, ctypes.c_int32, _u32_p, ctypes.c_char_p)
_buffer_functions = {name: (_cbc_type if name.startswith("SeedCBC") else _ecb_type)((name, lib))
                     for name in ("SeedEncrypt", "SeedDecrypt", "SeedCBCEncrypt", "SeedCBCDecrypt")}

if sys.implementation.name == "cpython":
    # A new bytes object of a given size whose bytes are not yet set: the
    # library writes them before anything else sees the object.
    _new_bytes = ctypes.pythonapi.PyBytes_FromStringAndSize
    _new_bytes.restype = ctypes.py_object
    _new_bytes.argtypes = [ctypes.c_void_p, ctypes.c_ssize_t]
else:
    _new_bytes = None

_MAX_BUFFER = 0x7FFFFFFF - BLOCK_SIZE


def _source(data):
    """The data as the library reads it, without a copy where the memory is
    a bytes object or writable and contiguous, and its length in bytes."""
    if isinstance(data, bytes):
        return data, len(data)
    try:
        view = memoryview(data)
    except TypeError:
        data = bytes(data)  # an iterable of byte values
        return data, len(data)
    if view.readonly or not view.c_contiguous:
        data = view.tobytes()
        return data, len(data)
    return (ctypes.c_char * view.nbytes).from_buffer(view), view.nbytes


def _transform(name, data, keys, iv=None, fills_whole_blocks=True):
    source, length = _source(data)
    if length > _MAX_BUFFER:
        raise ValueError("buffer too long")
    if length == 0:
        return b""
    extra = ()
    if iv is not None:
        iv = bytes(iv)
        if len(iv) != BLOCK_SIZE:
            raise ValueError(f"iv must be {BLOCK_SIZE} bytes, not {len(iv)}")
        extra = (iv,)
    out_length = (length + BLOCK_SIZE - 1) // BLOCK_SIZE * BLOCK_SIZE
    function = _buffer_functions[name]
    # Decryption of a partial last block reads the destination beyond the
    # length: that must be zero bytes, so it takes a zeroed buffer.
    if _new_bytes is not None and (fills_whole_blocks or length == out_length):
        out = _new_bytes(None, out_length)
        function(source, out, length, keys, *extra)
        return out
    out = ctypes.create_string_buffer(out_length)
    function(source, out, length, keys, *extra)
    return out.raw


def encrypt(data, keys):
    """SeedEncrypt (ECB): len(data) rounded up to 16 bytes; zero bytes complete the last block."""
    return _transform("SeedEncrypt", data, keys)


def decrypt(data, keys):
    """SeedDecrypt (ECB); the completing zero bytes stay."""
    return _transform("SeedDecrypt", data, keys, fills_whole_blocks=False)


def cbc_encrypt(data, keys, iv):
    """SeedCBCEncrypt with a 16-byte iv."""
    return _transform("SeedCBCEncrypt", data, keys, iv)


def cbc_decrypt(data, keys, iv):
    """SeedCBCDecrypt with a 16-byte iv."""
    return _transform("SeedCBCDecrypt", data, keys, iv, fills_whole_blocks=False)


# The library answers only success or failure; these look at the paths
# after a failure, for the cause a caller can act on.
def _name(path, default=None):
    return default if path is None else os.fsdecode(path)


def _directory_cause(path, what):
    directory = os.path.dirname(path) or "."
    if not os.path.isdir(directory):
        return f"the directory {directory!r} of the {what} {path!r} does not exist"
    if not os.access(directory, os.W_OK | os.X_OK):
        return f"the directory {directory!r} of the {what} {path!r} is not writable"
    return None


def _key_cause(key_path, creating=True):
    key = _name(key_path, "userkey")
    if os.path.isdir(key):
        return f"the key file {key!r} is a directory"
    if not os.path.exists(key):
        return _directory_cause(key, "key file") if creating else f"the key file {key!r} is absent"
    if not os.access(key, os.R_OK):
        return f"the key file {key!r} is not readable"
    size = os.path.getsize(key)
    if size < KEY_SIZE:
        return f"the key file {key!r} is too short: {size} bytes, a key file holds {KEY_SIZE}"
    return None


def _file_cause(in_path, out_path, key_path):
    source, target = _name(in_path), _name(out_path)
    if not os.path.exists(source):
        return f"the input {source!r} does not exist"
    if os.path.isdir(source):
        return f"the input {source!r} is a directory"
    if not os.access(source, os.R_OK):
        return f"the input {source!r} is not readable"
    if os.path.isdir(target):
        return f"the output {target!r} is a directory"
    return _key_cause(key_path) or _directory_cause(target, "output")


def read_user_key(path=None):
    """SeedReadUserKey: (1 read or 2 newly created, key). Raises FernixError on 0."""
    key = (ctypes.c_ubyte * KEY_SIZE)()
    result = lib.SeedReadUserKey(_path_arg(path, "key path"), key)
    if result == 0:
        raise FernixError(f"cannot read or create the key file {_name(path, 'userkey')!r}", _key_cause(path))
    return result, bytes(key)


def write_user_key(key, path=None):
    """SeedWriteUserKey. Raises FernixError on failure."""
    if lib.SeedWriteUserKey(_path_arg(path, "key path"), _bytes_arg(key, KEY_SIZE, "key")) != 1:
        name = _name(path, "userkey")
        cause = f"the key file {name!r} is a directory" if os.path.isdir(name) else _directory_cause(name, "key file")
        raise FernixError(f"cannot write the key file {name!r}", cause)


def encrypt_file(in_path, out_path, key_path=None, header_length=0):
    """SeedEncryptFile. Raises FernixError on failure."""
    if lib.SeedEncryptFile(_path_arg(in_path, "input path"), _path_arg(out_path, "output path"),
                           _path_arg(key_path, "key path"), header_length) != 1:
        raise FernixError(f"cannot encrypt {_name(in_path)!r} into {_name(out_path)!r}",
                          _file_cause(in_path, out_path, key_path))


def decrypt_file(in_path, out_path, key_path=None, header_length=0):
    """SeedDecryptFile. Raises FernixError on failure."""
    if lib.SeedDecryptFile(_path_arg(in_path, "input path"), _path_arg(out_path, "output path"),
                           _path_arg(key_path, "key path"), header_length) != 1:
        raise FernixError(f"cannot decrypt {_name(in_path)!r} into {_name(out_path)!r}",
                          _file_cause(in_path, out_path, key_path))


def _text_arg(value, what, ascii_only=False):
    if isinstance(value, str):
        try:
            value = value.encode("ascii" if ascii_only else "utf-8")
        except UnicodeEncodeError:
            raise ValueError(f"{what} must be ASCII") from None
    else:
        value = bytes(value)
        if ascii_only and not value.isascii():
            raise ValueError(f"{what} must be ASCII")
    if b"\0" in value:
        raise ValueError(f"{what} must not contain zero bytes")
    return value


def send(address, port, text):
    """FernixSend in the current directory: the reply bytes.

    address and text are bytes or str (text encoded as UTF-8; the address
    must be ASCII). The reply is the text between the frame bytes. A failed
    exchange raises SendError with the result code (-1 no connection, -2
    write failed, -3 no ENQ message or no reply, -5 too long).
    """
    address = _text_arg(address, "address", ascii_only=True)
    text = _text_arg(text, "text")
    reply = ctypes.create_string_buffer(REPLY_SIZE)
    result = lib.FernixSend(address, port, text, reply)
    if result != 0:
        raise SendError(result)
    body = reply.value  # up to the first zero byte
    return body[:-1] if body.endswith(b"\x03") else body
