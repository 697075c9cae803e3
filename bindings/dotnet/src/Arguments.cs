using System;
using System.Text;

namespace Fernix
{
    // What the C functions cannot take is refused here, before the call, as
    // the Python package refuses it: wrong sizes, a zero byte inside a text
    // (the C side would see a shorter text), an address that is not ASCII.
    internal static class Arguments
    {
        private static readonly UTF8Encoding StrictUtf8 = new UTF8Encoding(false, true);

        internal static void CheckSize(byte[] value, int size, string name)
        {
            if (value == null) throw new ArgumentNullException(name);
            if (value.Length != size)
                throw new ArgumentException(name + " must be " + size + " bytes, not " + value.Length, name);
        }

        // The address as a zero-terminated ASCII byte string. Its length and
        // form are the library's to judge (-5, -1).
        internal static byte[] Address(string address)
        {
            if (address == null) throw new ArgumentNullException(nameof(address));
            var bytes = new byte[address.Length + 1];
            for (int i = 0; i < address.Length; ++i)
            {
                char c = address[i];
                if (c > 0x7F) throw new ArgumentException("address must be ASCII", nameof(address));
                if (c == '\0') throw new ArgumentException("address must not contain zero bytes", nameof(address));
                bytes[i] = (byte)c;
            }
            return bytes;
        }

        // The text as a zero-terminated copy. Its length is the library's to
        // judge (-5 over 200 bytes).
        internal static byte[] Text(byte[] text)
        {
            if (text == null) throw new ArgumentNullException(nameof(text));
            if (Array.IndexOf(text, (byte)0) >= 0)
                throw new ArgumentException("text must not contain zero bytes", nameof(text));
            var bytes = new byte[text.Length + 1];
            Buffer.BlockCopy(text, 0, bytes, 0, text.Length);
            return bytes;
        }

        internal static byte[] Utf8(string text)
        {
            if (text == null) throw new ArgumentNullException(nameof(text));
            try
            {
                return StrictUtf8.GetBytes(text);
            }
            catch (EncoderFallbackException error)
            {
                throw new ArgumentException("text is not valid UTF-16 (an unpaired surrogate)", nameof(text), error);
            }
        }

        // Paths go to the runtime's own string marshalling. Refused here: a
        // zero character, which would cut the path short, and an unpaired
        // surrogate, which some runtimes would turn into U+FFFD, naming
        // another file.
        internal static string Path(string path, string name, bool nullable)
        {
            if (path == null)
            {
                if (nullable) return null;
                throw new ArgumentNullException(name);
            }
            if (path.IndexOf('\0') >= 0) throw new ArgumentException(name + " must not contain zero characters", name);
            try
            {
                StrictUtf8.GetByteCount(path);
            }
            catch (EncoderFallbackException error)
            {
                throw new ArgumentException(name + " is not valid UTF-16 (an unpaired surrogate)", name, error);
            }
            return path;
        }
    }
}
