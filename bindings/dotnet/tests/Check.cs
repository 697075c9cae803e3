using System;
using System.Collections.Generic;

namespace Fernix.Tests
{
    internal sealed class CheckFailed : Exception
    {
        internal CheckFailed(string message) : base(message) { }
    }

    // Just enough of a test framework for a console runner that ctest reads:
    // one line per test, then "N passed, N failed".
    internal static class Check
    {
        internal static void True(bool condition, string what)
        {
            if (!condition) throw new CheckFailed(what);
        }

        internal static void Equal<T>(T expected, T actual, string what)
        {
            if (!EqualityComparer<T>.Default.Equals(expected, actual))
                throw new CheckFailed(what + ": expected " + Show(expected) + ", got " + Show(actual));
        }

        // Control characters as \xNN, so that a stray 0x03 shows.
        private static string Show(object value)
        {
            if (value == null) return "null";
            var shown = new System.Text.StringBuilder();
            foreach (char c in value.ToString())
                shown.Append(c < 0x20 || c == 0x7F ? "\\x" + ((int)c).ToString("X2") : c.ToString());
            return shown.ToString();
        }

        internal static void Bytes(byte[] expected, byte[] actual, string what)
        {
            bool same = actual != null && actual.Length == expected.Length;
            for (int i = 0; same && i < expected.Length; ++i) same = expected[i] == actual[i];
            if (!same)
                throw new CheckFailed(what + ": expected " + Hex(expected) + ", got " + (actual == null ? "null" : Hex(actual)));
        }

        internal static T Throws<T>(Action action, string what) where T : Exception
        {
            try
            {
                action();
            }
            catch (T expected)
            {
                return expected;
            }
            catch (Exception other)
            {
                throw new CheckFailed(what + ": expected " + typeof(T).Name + ", got " + other.GetType().Name + ": " +
                                      other.Message);
            }
            throw new CheckFailed(what + ": expected " + typeof(T).Name + ", nothing was thrown");
        }

        internal static string Hex(byte[] bytes)
        {
            return BitConverter.ToString(bytes).Replace("-", "");
        }

        internal static byte[] FromHex(string hex)
        {
            var bytes = new byte[hex.Length / 2];
            for (int i = 0; i < bytes.Length; ++i) bytes[i] = Convert.ToByte(hex.Substring(2 * i, 2), 16);
            return bytes;
        }
    }

    internal sealed class TestRun
    {
        private readonly List<KeyValuePair<string, Action>> tests = new List<KeyValuePair<string, Action>>();

        internal void Add(string name, Action test)
        {
            tests.Add(new KeyValuePair<string, Action>(name, test));
        }

        internal int Run()
        {
            int passed = 0, failed = 0;
            foreach (KeyValuePair<string, Action> test in tests)
            {
                try
                {
                    test.Value();
                    ++passed;
                    Console.WriteLine("ok     " + test.Key);
                }
                catch (Exception error)
                {
                    ++failed;
                    Console.WriteLine("FAILED " + test.Key + ": " +
                                      (error is CheckFailed ? error.Message : error.ToString()));
                }
            }
            Console.WriteLine(passed + " passed, " + failed + " failed");
            return failed == 0 ? 0 : 1;
        }
    }
}
