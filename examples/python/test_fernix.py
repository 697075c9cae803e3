"""Tests of the ctypes wrapper against the real library and development server.

Environment: FERNIX_LIBRARY (path of libfernix.so) and FERNIX_CLI (path of
the fernix tool; default: `fernix` on PATH).
    FERNIX_LIBRARY=build/libfernix.so FERNIX_CLI=build/tools/fernix python3 test_fernix.py
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fernix  # noqa: E402


class ExchangeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cli = os.environ.get("FERNIX_CLI") or shutil.which("fernix")
        if not cli:
            raise RuntimeError("set FERNIX_CLI to the fernix tool")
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
        code, reply = fernix.send("127.0.0.1", self.port, "PAY 5.00")
        self.assertEqual((code, reply), (0, b"APPROVED"))
        logged = b""
        for name in sorted(os.listdir("log")):  # one file per day; midnight may split them
            with open(os.path.join("log", name), "rb") as log:
                logged += log.read()
        self.assertIn(b"SEND DATA           \x02PAY 5.00\x03\n", logged)

    def test_failures_come_back_as_codes(self):
        cases = [
            ("nobody listening", "127.0.0.1", 1, "x", -1),
            ("not an IPv4 address", "localhost", self.port, "x", -1),
            ("text over 200 bytes", "127.0.0.1", self.port, "x" * 201, -5),
        ]
        for name, address, port, text, expected in cases:
            with self.subTest(name):
                self.assertEqual(fernix.send(address, port, text), (expected, b""))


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
            with self.assertRaises(fernix.FernixError):
                fernix.encrypt_file(os.path.join(scratch, "missing"), plain + ".x", key_path)


if __name__ == "__main__":
    unittest.main()
