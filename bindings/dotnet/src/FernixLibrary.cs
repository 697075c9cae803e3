using System;
using System.Text;

namespace Fernix
{
    /// <summary>
    /// The fernix library for .NET: one transaction exchange (<see cref="Send(string, int, byte[])"/>), the
    /// library's SEED cipher on buffers, the user key file and file encryption. Every member may be called from
    /// many threads at once, as the C functions may; calls that share one key file must be serialised by the host.
    /// Relative paths, "server2.pem", "ca.pem", "userkey" and log/ are taken from the process's current directory.
    /// </summary>
    public static class FernixLibrary
    {
        internal const int KeySize = 16;
        internal const int BlockSize = 16;
        internal const int ReplySize = 257;

        /// <summary>The version of the fernix library this binding is written for.</summary>
        public static string Version
        {
            get { return "1.0.0"; }
        }

        /// <summary>
        /// One exchange with the transaction server (FernixSend): the reply bytes up to the first zero byte, less a
        /// final 0x03. The address is a dotted IPv4 address in ASCII, optionally followed by blanks; the text is any
        /// bytes but zero, at most 200 of them.
        /// </summary>
        /// <exception cref="SendException">The exchange failed; Code is -1, -2, -3 or -5.</exception>
        /// <exception cref="ArgumentException">A non-ASCII address or a zero byte in either argument.</exception>
        public static byte[] Send(string address, int port, byte[] text)
        {
            byte[] addressBytes = Arguments.Address(address);
            byte[] textBytes = Arguments.Text(text);
            var reply = new byte[ReplySize];
            int result;
            try
            {
                result = NativeMethods.FernixSend(addressBytes, port, textBytes, reply);
            }
            catch (Exception error) when (NativeMethods.IsLoadFailure(error))
            {
                throw NativeMethods.NotLoaded(error);
            }
            finally
            {
                Array.Clear(textBytes, 0, textBytes.Length);
            }
            if (result != 0) throw new SendException(result);
            int end = Array.IndexOf(reply, (byte)0);
            if (end < 0) end = reply.Length;
            if (end > 0 && reply[end - 1] == 0x03) --end;
            var body = new byte[end];
            Buffer.BlockCopy(reply, 0, body, 0, end);
            return body;
        }

        /// <summary>
        /// <see cref="Send(string, int, byte[])"/> with the text encoded as UTF-8 and the reply decoded from UTF-8
        /// (bytes that are not UTF-8 become U+FFFD; the byte[] form gives them exactly).
        /// </summary>
        public static string Send(string address, int port, string text)
        {
            byte[] encoded = Arguments.Utf8(text);
            try
            {
                return Encoding.UTF8.GetString(Send(address, port, encoded));
            }
            finally
            {
                Array.Clear(encoded, 0, encoded.Length);
            }
        }

        /// <summary>
        /// SeedEncryptFile: input into output under the key of the key file (null: "userkey"), the first
        /// headerLength bytes in the clear. A missing key file is created with a new key. The output is replaced
        /// only on success.
        /// </summary>
        /// <exception cref="FernixException">No key, the input unreadable, the output not writable.</exception>
        public static void EncryptFile(string input, string output, string keyPath = null, int headerLength = 0)
        {
            FileOperation(true, input, output, keyPath, headerLength);
        }

        /// <summary>
        /// SeedDecryptFile: the reverse of <see cref="EncryptFile"/>; the zero bytes that completed the last block
        /// stay. A missing key file is an error (nothing is created).
        /// </summary>
        /// <exception cref="FernixException">No key file, the input unreadable, the output not writable.</exception>
        public static void DecryptFile(string input, string output, string keyPath = null, int headerLength = 0)
        {
            FileOperation(false, input, output, keyPath, headerLength);
        }

        /// <summary>
        /// SeedReadUserKey: the 16-byte key of the key file (null: "userkey"). Where no file exists a new random key
        /// is stored in a new owner-only file; created then says so.
        /// </summary>
        /// <exception cref="FernixException">The file can neither be read nor created.</exception>
        public static byte[] ReadUserKey(string keyPath, out bool created)
        {
            string path = Arguments.Path(keyPath, nameof(keyPath), true);
            var key = new byte[KeySize];
            int result = NativeMethods.WithPinned(key, address => NativeMethods.SeedReadUserKey(path, address));
            if (result != 1 && result != 2)
                throw new FernixException("cannot read or create the key file " + (keyPath ?? "userkey"));
            created = result == 2;
            return key;
        }

        /// <summary><see cref="ReadUserKey(string, out bool)"/> without telling whether the key is new.</summary>
        public static byte[] ReadUserKey(string keyPath = null)
        {
            bool created;
            return ReadUserKey(keyPath, out created);
        }

        /// <summary>
        /// SeedWriteUserKey: replaces the key file (null: "userkey") with the 16-byte key; on failure the previous
        /// key stays. The key array is pinned for the call and left as it is.
        /// </summary>
        /// <exception cref="FernixException">The file cannot be written.</exception>
        public static void WriteUserKey(byte[] key, string keyPath = null)
        {
            Arguments.CheckSize(key, KeySize, nameof(key));
            string path = Arguments.Path(keyPath, nameof(keyPath), true);
            int result = NativeMethods.WithPinned(key, address => NativeMethods.SeedWriteUserKey(path, address));
            if (result != 1) throw new FernixException("cannot write the key file " + (keyPath ?? "userkey"));
        }

        /// <summary>SeedEncrypt (ECB): data.Length rounded up to 16 bytes; zero bytes complete the last block.</summary>
        public static byte[] Encrypt(byte[] data, RoundKeys keys)
        {
            return Transform(Operation.Encrypt, data, keys, null);
        }

        /// <summary>SeedDecrypt (ECB): data.Length rounded up to 16 bytes; the completing zero bytes stay.</summary>
        public static byte[] Decrypt(byte[] data, RoundKeys keys)
        {
            return Transform(Operation.Decrypt, data, keys, null);
        }

        /// <summary>SeedCBCEncrypt, the chain starting from the 16-byte iv (only read).</summary>
        public static byte[] CbcEncrypt(byte[] data, RoundKeys keys, byte[] iv)
        {
            Arguments.CheckSize(iv, BlockSize, nameof(iv));
            return Transform(Operation.CbcEncrypt, data, keys, iv);
        }

        /// <summary>SeedCBCDecrypt, the chain starting from the 16-byte iv (only read).</summary>
        public static byte[] CbcDecrypt(byte[] data, RoundKeys keys, byte[] iv)
        {
            Arguments.CheckSize(iv, BlockSize, nameof(iv));
            return Transform(Operation.CbcDecrypt, data, keys, iv);
        }

        private enum Operation
        {
            Encrypt,
            Decrypt,
            CbcEncrypt,
            CbcDecrypt
        }

        private static byte[] Transform(Operation operation, byte[] data, RoundKeys keys, byte[] iv)
        {
            if (data == null) throw new ArgumentNullException(nameof(data));
            if (keys == null) throw new ArgumentNullException(nameof(keys));
            long rounded = ((long)data.Length + BlockSize - 1) / BlockSize * BlockSize;
            if (rounded > int.MaxValue) throw new ArgumentException("data too long", nameof(data));
            RoundKeysHandle roundKeys = keys.Handle;
            var output = new byte[rounded];
            if (data.Length == 0) return output;
            int written;
            try
            {
                switch (operation)
                {
                    case Operation.Encrypt:
                        written = NativeMethods.SeedEncrypt(data, output, data.Length, roundKeys);
                        break;
                    case Operation.Decrypt:
                        written = NativeMethods.SeedDecrypt(data, output, data.Length, roundKeys);
                        break;
                    case Operation.CbcEncrypt:
                        written = NativeMethods.SeedCBCEncrypt(data, output, data.Length, roundKeys, iv);
                        break;
                    default:
                        written = NativeMethods.SeedCBCDecrypt(data, output, data.Length, roundKeys, iv);
                        break;
                }
            }
            catch (Exception error) when (NativeMethods.IsLoadFailure(error))
            {
                throw NativeMethods.NotLoaded(error);
            }
            if (written != output.Length) Array.Resize(ref output, Math.Max(written, 0));
            return output;
        }

        private static void FileOperation(bool encrypt, string input, string output, string keyPath, int headerLength)
        {
            string inPath = Arguments.Path(input, nameof(input), false);
            string outPath = Arguments.Path(output, nameof(output), false);
            string key = Arguments.Path(keyPath, nameof(keyPath), true);
            int result;
            try
            {
                result = encrypt ? NativeMethods.SeedEncryptFile(inPath, outPath, key, headerLength)
                                 : NativeMethods.SeedDecryptFile(inPath, outPath, key, headerLength);
            }
            catch (Exception error) when (NativeMethods.IsLoadFailure(error))
            {
                throw NativeMethods.NotLoaded(error);
            }
            if (result != 1)
                throw new FernixException("cannot " + (encrypt ? "encrypt " : "decrypt ") + input + " into " + output);
        }
    }
}
