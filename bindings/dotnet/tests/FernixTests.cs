using System;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Text;
using System.Text.RegularExpressions;
using System.Threading;

namespace Fernix.Tests
{
    // Tests of Fernix.Net.dll against the real library and the development server.
    //   mono FernixTests.exe --fernix PATH_OF_THE_FERNIX_TOOL --header PATH_OF_FERNIX_H
    // with libfernix.so.1 where the dllmap finds it (LD_LIBRARY_PATH).
    internal static class Program
    {
        private static int Main(string[] args)
        {
            if (args.Length == 1 && args[0] == LoadOnly) return LoadAndReport();
            string fernix = Option(args, "--fernix");
            string header = Option(args, "--header");
            var run = new TestRun();
            using (DevServer server = DevServer.Start(fernix))
            {
                ExchangeTests.Add(run, server);
                BufferTests.Add(run);
                FileTests.Add(run);
                run.Add("Version and the assembly's version are the header's", () => VersionIsTheHeaders(header));
                run.Add("a missing library is a FernixException naming where it is looked for", MissingLibrary);
                return run.Run();
            }
        }

        private static string Option(string[] args, string name)
        {
            int at = Array.IndexOf(args, name);
            if (at < 0 || at + 1 >= args.Length) throw new ArgumentException("usage: FernixTests.exe --fernix PATH --header PATH");
            return Path.GetFullPath(args[at + 1]);
        }

        private static void VersionIsTheHeaders(string header)
        {
            Match match = Regex.Match(File.ReadAllText(header), "#define FERNIX_VERSION_STRING \"([^\"]+)\"");
            Check.True(match.Success, "FERNIX_VERSION_STRING in " + header);
            Check.Equal(match.Groups[1].Value, FernixLibrary.Version, "Version");
            Check.Equal(new Version(match.Groups[1].Value + ".0"), typeof(FernixLibrary).Assembly.GetName().Version,
                        "the assembly's version");
        }

        private const string LoadOnly = "--load-only";

        // The child of MissingLibrary: one call that needs the library.
        private static int LoadAndReport()
        {
            try
            {
                RoundKeys.From(new byte[16]).Dispose();
                Console.WriteLine("loaded");
                return 0;
            }
            catch (Exception error)
            {
                Console.WriteLine(error.GetType().FullName + ": " + error.Message);
                return 3;
            }
        }

        // Fernix.Net.dll beside a config whose dllmap names a library that is not
        // there: the call must raise FernixException, not DllNotFoundException.
        private static void MissingLibrary()
        {
            if (Type.GetType("Mono.Runtime") == null) return;  // the dllmap is Mono's
            using (var scratch = new Scratch())
            {
                string here = Path.GetDirectoryName(typeof(Program).Assembly.Location);
                foreach (string name in new[] { "Fernix.Net.dll", "FernixTests.exe" })
                    File.Copy(Path.Combine(here, name), scratch[name]);
                File.WriteAllText(scratch["Fernix.Net.dll.config"],
                                  "<configuration><dllmap dll=\"fernix\" target=\"/nonexistent/libfernix.so.1\"/>" +
                                  "</configuration>");
                var start = new ProcessStartInfo(Process.GetCurrentProcess().MainModule.FileName,
                                                 "\"" + scratch["FernixTests.exe"] + "\" " + LoadOnly)
                {
                    UseShellExecute = false,
                    RedirectStandardOutput = true
                };
                using (Process child = Process.Start(start))
                {
                    string output = child.StandardOutput.ReadToEnd();
                    child.WaitForExit();
                    Check.Equal(3, child.ExitCode, "exit status of the child (" + output.Trim() + ")");
                    Check.True(output.StartsWith("Fernix.FernixException: the fernix library could not be loaded"),
                               "the child's report: " + output);
                    Check.True(output.Contains("libfernix.so.1") && output.Contains("LD_LIBRARY_PATH"),
                               "the report names where the library is looked for: " + output);
                }
            }
        }
    }

    internal static class ExchangeTests
    {
        internal static void Add(TestRun run, DevServer server)
        {
            run.Add("Send returns the echoed reply and the log holds the request", () => server.Directory.Within(() =>
                RepliesAndLog(server.Port)));
            run.Add("failed exchanges raise SendException with the code and its text", () => Failures(server));
            run.Add("arguments the library cannot take are refused before the call", () => server.Directory.Within(() =>
                Refusals(server.Port)));
        }

        private static void RepliesAndLog(int port)
        {
            string fills = "fourteen bytes";  // 0x02, 14 bytes, 0x03: one whole block, no 0x03 in the reply
            string longest = new string('9', 200);
            var cases = new[]
            {
                new { Name = "string", Text = "PAY 5.00" },
                new { Name = "UTF-8", Text = "PAY 5,00 \u20ac" },
                new { Name = "a frame that fills its block", Text = fills },
                new { Name = "empty", Text = "" },
                new { Name = "200 bytes", Text = longest },
                new { Name = "blank-filled address field", Text = "field" },
            };
            foreach (var c in cases)
            {
                string address = c.Name.StartsWith("blank") ? "127.0.0.1       " : "127.0.0.1";
                Check.Equal(c.Text, FernixLibrary.Send(address, port, c.Text), c.Name);
            }
            byte[] raw = { 0x01, 0x02, 0x03, 0xFF, 0x03 };  // frame bytes inside the text pass unchanged
            Check.Bytes(raw, FernixLibrary.Send("127.0.0.1", port, raw), "bytes");

            byte[] logged = Directory.GetFiles("log").OrderBy(name => name)  // one file a day: midnight may split them
                                     .SelectMany(File.ReadAllBytes).ToArray();
            foreach (string text in new[] { "PAY 5.00", "PAY 5,00 \u20ac" })
            {
                byte[] line = Encoding.UTF8.GetBytes("SEND DATA           \u0002" + text + "\u0003\n");
                Check.True(IndexOf(logged, line) >= 0, "the log holds the request frame of " + text + " in UTF-8");
            }
        }

        private static void Failures(DevServer server)
        {
            using (var empty = new Scratch())
            {
                var cases = new[]
                {
                    new { Name = "nobody listening", Dir = server.Directory, Address = "127.0.0.1", Port = 1,
                          Text = "x", Code = -1, Meaning = "could not be opened", Logged = "Unable to connect server." },
                    new { Name = "no certificates", Dir = empty, Address = "127.0.0.1", Port = server.Port,
                          Text = "x", Code = -1, Meaning = "could not be opened",
                          Logged = "Unable to read certificate file." },
                    new { Name = "not an IPv4 address", Dir = server.Directory, Address = "localhost",
                          Port = server.Port, Text = "x", Code = -1, Meaning = "could not be opened",
                          Logged = "Unable to connect server." },
                    new { Name = "text over 200 bytes", Dir = server.Directory, Address = "127.0.0.1",
                          Port = server.Port, Text = new string('x', 201), Code = -5, Meaning = "text over 200 bytes",
                          Logged = "Data Length Error." },
                    new { Name = "address over 16 characters", Dir = server.Directory, Address = "127.0.0.1        ",
                          Port = server.Port, Text = "x", Code = -5, Meaning = "address over 16 characters",
                          Logged = "Data Length Error." },
                };
                foreach (var c in cases)
                {
                    c.Dir.Within(() =>
                    {
                        var raised = Check.Throws<SendException>(() => FernixLibrary.Send(c.Address, c.Port, c.Text), c.Name);
                        Check.Equal(c.Code, raised.Code, c.Name + ": Code");
                        Check.True(raised.Message.Contains(c.Meaning), c.Name + ": message " + raised.Message);
                        Check.True(raised is FernixException, c.Name + ": a FernixException");
                        string last = Directory.GetFiles("log").OrderBy(name => name).Select(File.ReadAllLines)
                                               .Last().Last();
                        Check.True(last.EndsWith(c.Logged), c.Name + ": the last log line " + last);
                    });
                }
            }
        }

        private static void Refusals(int port)
        {
            var cases = new[]
            {
                new { Name = "non-ASCII address", Call = (Action)(() => FernixLibrary.Send("127.0.0.\u0661", port, "x")) },
                new { Name = "zero in the address", Call = (Action)(() => FernixLibrary.Send("127.0.0.1\0", port, "x")) },
                new { Name = "zero in the text", Call = (Action)(() => FernixLibrary.Send("127.0.0.1", port, "a\0b")) },
                new { Name = "zero in the text bytes",
                      Call = (Action)(() => FernixLibrary.Send("127.0.0.1", port, new byte[] { 0x61, 0, 0x62 })) },
                new { Name = "unpaired surrogate", Call = (Action)(() => FernixLibrary.Send("127.0.0.1", port, "\ud800")) },
                new { Name = "null address", Call = (Action)(() => FernixLibrary.Send(null, port, "x")) },
                new { Name = "null text", Call = (Action)(() => FernixLibrary.Send("127.0.0.1", port, (string)null)) },
            };
            long before = LogLength();
            foreach (var c in cases) Check.Throws<ArgumentException>(c.Call, c.Name);
            Check.Equal(before, LogLength(), "log length (nothing reached the library)");
        }

        private static long LogLength()
        {
            return Directory.GetFiles("log").Sum(name => new FileInfo(name).Length);
        }

        private static int IndexOf(byte[] haystack, byte[] needle)
        {
            for (int i = 0; i + needle.Length <= haystack.Length; ++i)
            {
                int j = 0;
                while (j < needle.Length && haystack[i + j] == needle[j]) ++j;
                if (j == needle.Length) return i;
            }
            return -1;
        }
    }

    internal static class BufferTests
    {
        // Known answers of the library's transform (not standard SEED's).
        private static readonly byte[] Counting = Check.FromHex("000102030405060708090A0B0C0D0E0F");
        private static readonly byte[] Zeros = new byte[16];
        private static readonly byte[] CipherOfCountingUnderZeros = Check.FromHex("213FE169FF413714599D24D4936328B0");
        private static readonly byte[] CipherOfZerosUnderCounting = Check.FromHex("5AC6F3E10466B1E0C3C2C3A39EE80A87");

        internal static void Add(TestRun run)
        {
            run.Add("ECB and CBC give the known answers", KnownAnswers);
            run.Add("ECB and CBC round trip, zero bytes completing the last block", RoundTrips);
            run.Add("wrong sizes, bad paths and disposed round keys are refused before the call", Refusals);
            run.Add("round keys shared by threads, disposed while in use", SharedRoundKeys);
        }

        private static void KnownAnswers()
        {
            using (RoundKeys zeroKey = RoundKeys.From(Zeros))
            using (RoundKeys countingKey = RoundKeys.From(Counting))
            {
                byte[] twice = Counting.Concat(Counting).ToArray();
                Check.Bytes(CipherOfCountingUnderZeros.Concat(CipherOfCountingUnderZeros).ToArray(),
                            FernixLibrary.Encrypt(twice, zeroKey), "ECB, two equal blocks");
                Check.Bytes(twice, FernixLibrary.Decrypt(CipherOfCountingUnderZeros.Concat(CipherOfCountingUnderZeros)
                                                                 .ToArray(), zeroKey), "ECB decryption");
                Check.Bytes(CipherOfZerosUnderCounting, FernixLibrary.Encrypt(Zeros, countingKey), "ECB, other key");

                // Zeros chained from the counting IV encrypt the counting block;
                // a second block of C1 xor counting chains to the same again.
                byte[] iv = (byte[])Counting.Clone();
                byte[] plain = Zeros.Concat(CipherOfCountingUnderZeros.Select((b, i) => (byte)(b ^ Counting[i]))).ToArray();
                byte[] expected = CipherOfCountingUnderZeros.Concat(CipherOfCountingUnderZeros).ToArray();
                Check.Bytes(expected, FernixLibrary.CbcEncrypt(plain, zeroKey, iv), "CBC");
                Check.Bytes(plain, FernixLibrary.CbcDecrypt(expected, zeroKey, iv), "CBC decryption");
                Check.Bytes(Counting, iv, "the IV after both calls");
            }
        }

        private static void RoundTrips()
        {
            byte[] data = Encoding.ASCII.GetBytes("thirty-five bytes of host data...!!");
            byte[] iv = Enumerable.Range(100, 16).Select(i => (byte)i).ToArray();
            var cases = new[]
            {
                new { Name = "ECB", Encrypt = (Func<byte[], RoundKeys, byte[]>)FernixLibrary.Encrypt,
                      Decrypt = (Func<byte[], RoundKeys, byte[]>)FernixLibrary.Decrypt },
                new { Name = "CBC", Encrypt = (Func<byte[], RoundKeys, byte[]>)((d, k) => FernixLibrary.CbcEncrypt(d, k, iv)),
                      Decrypt = (Func<byte[], RoundKeys, byte[]>)((d, k) => FernixLibrary.CbcDecrypt(d, k, iv)) },
            };
            using (RoundKeys keys = RoundKeys.From(Counting))
            {
                foreach (var c in cases)
                {
                    byte[] cipher = c.Encrypt(data, keys);
                    Check.Equal(48, cipher.Length, c.Name + ": ciphertext length");
                    Check.True(!cipher.Take(16).SequenceEqual(data.Take(16)), c.Name + ": the first block is changed");
                    Check.Bytes(data.Concat(new byte[13]).ToArray(), c.Decrypt(cipher, keys), c.Name + ": round trip");
                    Check.Equal(0, c.Encrypt(new byte[0], keys).Length, c.Name + ": empty buffer");
                }
            }
        }

        // Calls in flight when Dispose runs finish under intact round keys
        // (never wiped or freed under them); later calls are refused.
        private static void SharedRoundKeys()
        {
            byte[] data = Enumerable.Repeat(Counting, 4096).SelectMany(block => block).ToArray();
            byte[] expected = Enumerable.Repeat(CipherOfCountingUnderZeros, 4096).SelectMany(block => block).ToArray();
            RoundKeys keys = RoundKeys.From(Zeros);
            int completed = 0, wrong = 0, refused = 0;
            var deadline = Stopwatch.StartNew();
            var threads = Enumerable.Range(0, 4).Select(_ => new Thread(() =>
            {
                while (deadline.Elapsed < TimeSpan.FromSeconds(20))
                {
                    try
                    {
                        if (!FernixLibrary.Encrypt(data, keys).SequenceEqual(expected)) Interlocked.Increment(ref wrong);
                        Interlocked.Increment(ref completed);
                    }
                    catch (ObjectDisposedException)
                    {
                        Interlocked.Increment(ref refused);
                        return;
                    }
                }
            })).ToList();
            threads.ForEach(thread => thread.Start());
            while (Volatile.Read(ref completed) < 16 && deadline.Elapsed < TimeSpan.FromSeconds(20)) Thread.Sleep(1);
            keys.Dispose();
            threads.ForEach(thread => thread.Join());
            Check.True(completed >= 16, "calls completed before Dispose: " + completed);
            Check.Equal(0, wrong, "wrong ciphertexts among " + completed);
            Check.Equal(4, refused, "threads refused after Dispose");
        }

        private static void Refusals()
        {
            RoundKeys disposed = RoundKeys.From(Zeros);
            disposed.Dispose();
            var cases = new[]
            {
                new { Name = "15-byte key", Call = (Action)(() => RoundKeys.From(new byte[15])), Type = typeof(ArgumentException) },
                new { Name = "null key", Call = (Action)(() => RoundKeys.From(null)), Type = typeof(ArgumentNullException) },
                new { Name = "8-byte iv", Call = (Action)(() => FernixLibrary.CbcEncrypt(Zeros, disposed, new byte[8])),
                      Type = typeof(ArgumentException) },
                new { Name = "null data", Call = (Action)(() => FernixLibrary.Encrypt(null, disposed)),
                      Type = typeof(ArgumentNullException) },
                new { Name = "disposed round keys", Call = (Action)(() => FernixLibrary.Decrypt(Zeros, disposed)),
                      Type = typeof(ObjectDisposedException) },
                new { Name = "15-byte user key", Call = (Action)(() => FernixLibrary.WriteUserKey(new byte[15], "unused")),
                      Type = typeof(ArgumentException) },
                new { Name = "zero in a path", Call = (Action)(() => FernixLibrary.EncryptFile("in\0put", "output")),
                      Type = typeof(ArgumentException) },
                new { Name = "unpaired surrogate in a key path",
                      Call = (Action)(() => FernixLibrary.WriteUserKey(Zeros, "key\ud800")), Type = typeof(ArgumentException) },
            };
            foreach (var c in cases)
            {
                Exception raised = Check.Throws<Exception>(c.Call, c.Name);
                Check.Equal(c.Type, raised.GetType(), c.Name);
            }
            disposed.Dispose();  // a second Dispose is harmless
        }
    }

    internal static class FileTests
    {
        internal static void Add(TestRun run)
        {
            run.Add("key file: created, read back, replaced; failures raise", KeyFile);
            run.Add("file round trip with a clear header; the default key path is ./userkey", FileRoundTrip);
            run.Add("decrypting without the key file raises and creates nothing", MissingKeyForDecryption);
        }

        private static void KeyFile()
        {
            using (var scratch = new Scratch())
            {
                string path = scratch["userkey"];
                bool created;
                byte[] key = FernixLibrary.ReadUserKey(path, out created);
                Check.True(created, "the first read creates the file");
                Check.Bytes(File.ReadAllBytes(path), key, "the key is the file's");
                Check.Bytes(key, FernixLibrary.ReadUserKey(path, out created), "read again");
                Check.True(!created, "the second read finds the file");

                byte[] other = Enumerable.Range(1, 16).Select(i => (byte)i).ToArray();
                FernixLibrary.WriteUserKey(other, path);
                Check.Bytes(other, FernixLibrary.ReadUserKey(path), "the written key");

                string nowhere = scratch["missing/userkey"];
                Check.Throws<FernixException>(() => FernixLibrary.ReadUserKey(nowhere), "read in a missing directory");
                Check.Throws<FernixException>(() => FernixLibrary.WriteUserKey(other, nowhere), "write in a missing directory");
            }
        }

        private static void FileRoundTrip()
        {
            using (var scratch = new Scratch())
            {
                byte[] plain = Encoding.ASCII.GetBytes("HDRbody bytes");
                File.WriteAllBytes(scratch["plain"], plain);
                FernixLibrary.EncryptFile(scratch["plain"], scratch["plain.enc"], scratch["key"], 3);
                byte[] encrypted = File.ReadAllBytes(scratch["plain.enc"]);
                Check.Equal(3 + 16, encrypted.Length, "encrypted length");
                Check.Bytes(Encoding.ASCII.GetBytes("HDR"), encrypted.Take(3).ToArray(), "the clear header");
                Check.True(!encrypted.Skip(3).Take(10).SequenceEqual(plain.Skip(3)), "the body is encrypted");
                FernixLibrary.DecryptFile(scratch["plain.enc"], scratch["plain.dec"], scratch["key"], 3);
                Check.Bytes(plain.Concat(new byte[6]).ToArray(), File.ReadAllBytes(scratch["plain.dec"]), "round trip");

                Check.Throws<FernixException>(() => FernixLibrary.EncryptFile(scratch["missing"], scratch["x"], scratch["key"]),
                                              "a missing input");
                Check.True(!File.Exists(scratch["x"]), "no output for a missing input");

                scratch.Within(() =>
                {
                    FernixLibrary.EncryptFile("plain", "default.enc");
                    Check.True(File.Exists("userkey"), "the default key file in the current directory");
                    FernixLibrary.DecryptFile("default.enc", "default.dec", "userkey");
                    Check.Bytes(plain.Concat(new byte[3]).ToArray(), File.ReadAllBytes("default.dec"), "with ./userkey");
                });
            }
        }

        private static void MissingKeyForDecryption()
        {
            using (var scratch = new Scratch())
            {
                File.WriteAllBytes(scratch["plain"], new byte[32]);
                FernixLibrary.EncryptFile(scratch["plain"], scratch["plain.enc"], scratch["key"]);
                var raised = Check.Throws<FernixException>(
                    () => FernixLibrary.DecryptFile(scratch["plain.enc"], scratch["plain.dec"], scratch["absent"]),
                    "decryption under a missing key file");
                Check.True(raised.Message.Contains("plain.enc"), "the message names the file: " + raised.Message);
                Check.True(!File.Exists(scratch["absent"]), "no key file created");
                Check.True(!File.Exists(scratch["plain.dec"]), "no output");
            }
        }
    }
}
