"""Tests of the installed fernix package against the real library and the
development server.

Environment: FERNIX_LIBRARY (path of libfernix.so.1) and FERNIX_CLI (path of
the fernix tool; default: `fernix` on PATH); both may be relative. From the
top of the source tree, after `make` and the package's install into .venv:
    FERNIX_LIBRARY=build/libfernix.so.1 FERNIX_CLI=build/tools/fernix .venv/bin/python bindings/python/tests/test_fernix.py
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import fernix

HEADER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "include", "fernix.h")


class ExchangeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cli = os.environ.get("FERNIX_CLI") or shutil.which("fernix")
        if not cli:
            raise RuntimeError("set FERNIX_CLI to the fernix tool")
        cli = os.path.abspath(cli) if os.sep in cli else cli  # the server runs in another directory
        cls.dir = tempfile.TemporaryDirectory()
        subprocess.run([cli, "pki", cls.dir.name], check=True, stdout=subprocess.DEVNULL)
        cls.server = subprocess.Popen([cli, "serve", "--reply", "APPROVED"], cwd=cls.dir.name,
                                      stdout=subprocess.PIPE, text=True)
        line = cls.server.stdout.readline()
        match = re.match(r"listening on 127\.0\.0\.1:(\d+)", line)
        if not match:
            cls.server.kill()
            raise RuntimeError(f"fernix serve did not start: {line!r}")
        cls.port = int(match.group(1))
        cls.previous_dir = os.getcwd()
        os.chdir(cls.dir.name)  # FernixSend finds server2.pem and ca.pem here

    @classmethod
    def tearDownClass(cls):
        os.chdir(cls.previous_dir)
        cls.server.terminate()
        cls.server.wait(timeout=10)
        cls.server.stdout.close()
        cls.dir.cleanup()

    def test_exchange_returns_the_server_reply_and_logs_it(self):
        for name, address, text in [("str", "127.0.0.1", "PAY 5.00"), ("bytes", b"127.0.0.1", b"PAY 5.00"),
                                    ("UTF-8", "127.0.0.1", "PAY 5,00 \u20ac")]:
            with self.subTest(name):
                self.assertEqual(fernix.send(address, self.port, text), b"APPROVED")
        logged = b""
        for name in sorted(os.listdir("log")):  # one file per day; midnight may split them
            with open(os.path.join("log", name), "rb") as log:
                logged += log.read()
        self.assertIn(b"SEND DATA           \x02PAY 5.00\x03\n", logged)
        self.assertIn("SEND DATA           \x02PAY 5,00 \u20ac\x03\n".encode(), logged)

    def test_failures_raise_with_the_code_and_its_text(self):
        cases = [
            ("nobody listening", "127.0.0.1", 1, "x", -1, "could not be opened"),
            ("not an IPv4 address", "localhost", self.port, "x", -1, "could not be opened"),
            ("text over 200 bytes", "127.0.0.1", self.port, "x" * 201, -5, "text over 200 bytes"),
        ]
        for name, address, port, text, code, meaning in cases:
            with self.subTest(name):
                with self.assertRaises(fernix.SendError) as raised:
                    fernix.send(address, port, text)
                self.assertEqual(raised.exception.code, code)
                self.assertIn(meaning, str(raised.exception))
                self.assertIsInstance(raised.exception, fernix.FernixError)

    def test_arguments_the_library_cannot_take_are_refused_before_the_call(self):
        for name, address, text in [("non-ASCII address", "127.0.0.\u0661", "x"),
                                    ("non-ASCII address bytes", "127.0.0.1".encode() + b"\xff", "x"),
                                    ("zero byte in the text", "127.0.0.1", "a\0b")]:
            with self.subTest(name):
                with self.assertRaises(ValueError):
                    fernix.send(address, self.port, text)


class ModuleTest(unittest.TestCase):
    def test_version_is_the_headers(self):
        with open(HEADER) as header:
            match = re.search(r'#define FERNIX_VERSION_STRING "([^"]+)"', header.read())
        self.assertIsNotNone(match, HEADER)
        self.assertEqual(fernix.__version__, match.group(1))

    def test_all_names_exist(self):
        for name in fernix.__all__:
            self.assertTrue(hasattr(fernix, name), name)

    def test_a_missing_library_names_where_it_looked(self):
        environment = dict(os.environ, FERNIX_LIBRARY="/nonexistent/libfernix.so.1")
        result = subprocess.run([sys.executable, "-c", "import fernix"], env=environment,
                                capture_output=True, text=True)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("LibraryNotFoundError", result.stderr)
        self.assertIn("FERNIX_LIBRARY=/nonexistent/libfernix.so.1", result.stderr)


class BufferTest(unittest.TestCase):
    def test_ecb_and_cbc_round_trip_with_zero_completion(self):
        keys = fernix.round_keys(bytes(range(16)))
        data = b"thirty-five bytes of host data...!!"
        self.assertEqual(len(data), 35)
        for name, enc, dec in [
            ("ecb", fernix.encrypt, fernix.decrypt),
            ("cbc", lambda d, k: fernix.cbc_encrypt(d, k, bytes(16)), lambda d, k: fernix.cbc_decrypt(d, k, bytes(16))),
        ]:
            with self.subTest(name):
                cipher = enc(data, keys)
                self.assertEqual(len(cipher), 48)
                self.assertNotEqual(cipher[:16], data[:16])
                self.assertEqual(dec(cipher, keys), data + bytes(13))

    def test_every_kind_of_buffer_gives_the_same_bytes(self):
        keys = fernix.round_keys(bytes(range(16)))
        iv = bytes(range(16, 32))
        data = bytes(range(35)) * 3
        functions = [("encrypt", fernix.encrypt), ("decrypt", fernix.decrypt),
                     ("cbc_encrypt", lambda d, k: fernix.cbc_encrypt(d, k, iv)),
                     ("cbc_decrypt", lambda d, k: fernix.cbc_decrypt(d, k, iv))]
        kinds = [("bytearray", bytearray), ("read-only memoryview", memoryview),
                 ("writable memoryview", lambda b: memoryview(bytearray(b))), ("list of ints", list)]
        for name, function in functions:
            expected = function(data, keys)
            self.assertIsInstance(expected, bytes)
            self.assertEqual(len(expected), 112)
            for kind, make in kinds:
                with self.subTest(name, kind=kind):
                    self.assertEqual(function(make(data), keys), expected)
        # A partial last block decrypts with zero bytes after the data, never
        # with whatever the output's memory held.
        cipher = fernix.encrypt(data, keys)
        for name, function in functions[1::2]:
            with self.subTest(name, partial=True):
                self.assertEqual(function(cipher[:100], keys), function(cipher[:100] + bytes(12), keys))
        self.assertEqual(fernix.encrypt(b"", keys), b"")

    def test_paths_with_a_zero_byte_are_refused_before_the_call(self):
        with tempfile.TemporaryDirectory() as scratch:
            def at(name):
                return os.path.join(scratch, name)
            for name, content in [("victim", b"keep me"), ("plain", b"body")]:
                with open(at(name), "wb") as f:
                    f.write(content)
            fernix.read_user_key(at("userkey"))
            zero = at("victim") + "\0.x"
            plain, key = at("plain"), at("userkey")
            cases = [
                ("read_user_key path", lambda p: fernix.read_user_key(p)),
                ("write_user_key path", lambda p: fernix.write_user_key(bytes(16), p)),
                ("encrypt_file input", lambda p: fernix.encrypt_file(p, plain + ".enc", key)),
                ("encrypt_file output", lambda p: fernix.encrypt_file(plain, p, key)),
                ("encrypt_file key path", lambda p: fernix.encrypt_file(plain, plain + ".enc", p)),
                ("decrypt_file input", lambda p: fernix.decrypt_file(p, plain + ".dec", key)),
                ("decrypt_file output", lambda p: fernix.decrypt_file(plain, p, key)),
                ("decrypt_file key path", lambda p: fernix.decrypt_file(plain, plain + ".dec", p)),
            ]
            for name, call in cases:
                for form, path in [("str", zero), ("bytes", os.fsencode(zero))]:
                    with self.subTest(name, form=form):
                        with self.assertRaises(ValueError):
                            call(path)
                        with open(at("victim"), "rb") as f:
                            self.assertEqual(f.read(), b"keep me")
            self.assertEqual(sorted(os.listdir(scratch)), ["plain", "userkey", "victim"])

    def test_wrong_sizes_are_refused_before_the_call(self):
        with self.assertRaises(ValueError):
            fernix.round_keys(bytes(15))
        with self.assertRaises(ValueError):
            fernix.cbc_encrypt(b"x", fernix.round_keys(bytes(16)), bytes(8))

    def test_key_file_and_file_round_trip(self):
        with tempfile.TemporaryDirectory() as scratch:
            key_path = os.path.join(scratch, "userkey")
            created, key = fernix.read_user_key(key_path)
            self.assertEqual((created, len(key)), (2, 16))
            self.assertEqual(fernix.read_user_key(key_path), (1, key))

            plain = os.path.join(scratch, "plain")
            with open(plain, "wb") as f:
                f.write(b"HDR" + b"body bytes")
            fernix.encrypt_file(plain, plain + ".enc", key_path, 3)
            fernix.decrypt_file(plain + ".enc", plain + ".dec", key_path, 3)
            with open(plain + ".dec", "rb") as f:
                self.assertEqual(f.read(), b"HDR" + b"body bytes" + bytes(6))

    def test_file_failures_name_the_cause_the_package_can_see(self):
        with tempfile.TemporaryDirectory() as scratch:
            def at(name):
                return os.path.join(scratch, name)
            with open(at("plain"), "wb") as f:
                f.write(b"body")
            with open(at("short.key"), "wb") as f:
                f.write(b"12345")
            fernix.read_user_key(at("userkey"))
            cases = [
                ("input missing", lambda: fernix.encrypt_file(at("missing"), at("out"), at("userkey")),
                 f"the input {at('missing')!r} does not exist"),
                ("key file too short", lambda: fernix.decrypt_file(at("plain"), at("out"), at("short.key")),
                 f"the key file {at('short.key')!r} is too short: 5 bytes, a key file holds 16"),
                ("key file absent, its directory missing", lambda: fernix.encrypt_file(at("plain"), at("out"), at("nodir/k")),
                 f"the directory {at('nodir')!r} of the key file {at('nodir/k')!r} does not exist"),
                ("output directory missing", lambda: fernix.encrypt_file(at("plain"), at("nodir/out"), at("userkey")),
                 f"the directory {at('nodir')!r} of the output {at('nodir/out')!r} does not exist"),
                ("key file read in a missing directory", lambda: fernix.read_user_key(at("nodir/k")),
                 f"the directory {at('nodir')!r} of the key file {at('nodir/k')!r} does not exist"),
            ]
            for name, call, cause in cases:
                with self.subTest(name):
                    with self.assertRaises(fernix.FernixError) as raised:
                        call()
                    self.assertEqual(raised.exception.cause, cause)
                    self.assertTrue(str(raised.exception).endswith(": " + cause), str(raised.exception))
            self.assertFalse(os.path.exists(at("out")))


if __name__ == "__main__":
    unittest.main()
