"""The package's buffer functions beside a raw ctypes call of the same C
function in the same run: the raw call reuses ctypes buffers made once, the
package takes bytes and returns new bytes on every call. Goal: at most 1.3x
the raw call at 1 MiB and at most 2x at 16 bytes.

    FERNIX_LIBRARY=build/libfernix.so.1 .venv/bin/python bindings/python/benchmarks/buffer_speed.py

It exits 1 when a goal is missed.
"""

import ctypes
import os
import sys
import timeit

import fernix

GOALS = {16: 2.0, 1 << 20: 1.3}


def best(call, number):
    """Microseconds of one call: the fastest of five runs of number calls."""
    return min(timeit.repeat(call, number=number, repeat=5)) / number * 1e6


def main():
    keys = fernix.round_keys(bytes(range(16)))
    iv = bytes(16)
    raw_iv = (ctypes.c_ubyte * 16)()
    cases = [
        ("encrypt", lambda d: fernix.encrypt(d, keys), fernix.lib.SeedEncrypt, ()),
        ("decrypt", lambda d: fernix.decrypt(d, keys), fernix.lib.SeedDecrypt, ()),
        ("cbc_encrypt", lambda d: fernix.cbc_encrypt(d, keys, iv), fernix.lib.SeedCBCEncrypt, (raw_iv,)),
        ("cbc_decrypt", lambda d: fernix.cbc_decrypt(d, keys, iv), fernix.lib.SeedCBCDecrypt, (raw_iv,)),
    ]
    print(f"Python {sys.version.split()[0]}, {os.environ.get('FERNIX_LIBRARY', 'libfernix.so.1')}")
    print(f"{'function':<12} {'bytes':>8} {'raw us':>9} {'fernix us':>10} {'ratio':>6} {'goal':>5}")
    missed = 0
    for size, goal in GOALS.items():
        number = 200000 if size <= 4096 else 300
        data = os.urandom(size)
        source = (ctypes.c_ubyte * size).from_buffer_copy(data)
        destination = (ctypes.c_ubyte * size)()
        for name, wrapped, function, extra in cases:
            raw = best(lambda: function(source, destination, size, keys, *extra), number)
            package = best(lambda: wrapped(data), number)
            ratio = package / raw
            missed += ratio > goal
            print(f"{name:<12} {size:>8} {raw:>9.2f} {package:>10.2f} {ratio:>6.2f} {'met' if ratio <= goal else 'MISSED':>6}")
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
