using System;
using System.Runtime.InteropServices;

namespace Fernix
{
    // The ten C functions of fernix.h. "fernix" is fernix.dll on Windows;
    // under Mono the dllmap in Fernix.Net.dll.config turns it into libfernix.so.1.
    // Winapi is stdcall on 32-bit Windows, the convention of the 32-bit DLL,
    // and the platform's only convention everywhere else. ExactSpelling: the
    // DLL exports the plain names, with no A/W suffix and no decoration.
    internal static class NativeMethods
    {
        internal const string Library = "fernix";
        private const CallingConvention Convention = CallingConvention.Winapi;

        // Texts travel as zero-terminated byte arrays the binding encodes
        // itself; byte arrays are blittable, so they are pinned for the call,
        // not copied.
        [DllImport(Library, CallingConvention = Convention, ExactSpelling = true)]
        internal static extern int FernixSend([In] byte[] address, int port, [In] byte[] text, [Out] byte[] reply);

        [DllImport(Library, CallingConvention = Convention, ExactSpelling = true)]
        internal static extern IntPtr SeedEncRoundKey(RoundKeysHandle roundKeys, IntPtr userKey);

        [DllImport(Library, CallingConvention = Convention, ExactSpelling = true)]
        internal static extern int SeedEncrypt([In] byte[] src, [Out] byte[] dst, int length, RoundKeysHandle roundKeys);

        [DllImport(Library, CallingConvention = Convention, ExactSpelling = true)]
        internal static extern int SeedDecrypt([In] byte[] src, [Out] byte[] dst, int length, RoundKeysHandle roundKeys);

        [DllImport(Library, CallingConvention = Convention, ExactSpelling = true)]
        internal static extern int SeedCBCEncrypt([In] byte[] src, [Out] byte[] dst, int length, RoundKeysHandle roundKeys,
                                                  [In] byte[] iv);

        [DllImport(Library, CallingConvention = Convention, ExactSpelling = true)]
        internal static extern int SeedCBCDecrypt([In] byte[] src, [Out] byte[] dst, int length, RoundKeysHandle roundKeys,
                                                  [In] byte[] iv);

        // Paths are the platform's own narrow strings: the ANSI code page on
        // Windows (the DLL opens them with the A functions), UTF-8 on Mono and
        // on .NET elsewhere. A character the code page lacks is refused rather
        // than replaced by a look-alike that names another file.
        [DllImport(Library, CallingConvention = Convention, ExactSpelling = true, CharSet = CharSet.Ansi,
                   BestFitMapping = false, ThrowOnUnmappableChar = true)]
        internal static extern int SeedReadUserKey([MarshalAs(UnmanagedType.LPStr)] string path, IntPtr key);

        [DllImport(Library, CallingConvention = Convention, ExactSpelling = true, CharSet = CharSet.Ansi,
                   BestFitMapping = false, ThrowOnUnmappableChar = true)]
        internal static extern int SeedWriteUserKey([MarshalAs(UnmanagedType.LPStr)] string path, IntPtr key);

        [DllImport(Library, CallingConvention = Convention, ExactSpelling = true, CharSet = CharSet.Ansi,
                   BestFitMapping = false, ThrowOnUnmappableChar = true)]
        internal static extern int SeedEncryptFile([MarshalAs(UnmanagedType.LPStr)] string inPath,
                                                   [MarshalAs(UnmanagedType.LPStr)] string outPath,
                                                   [MarshalAs(UnmanagedType.LPStr)] string keyPath, int headerLength);

        [DllImport(Library, CallingConvention = Convention, ExactSpelling = true, CharSet = CharSet.Ansi,
                   BestFitMapping = false, ThrowOnUnmappableChar = true)]
        internal static extern int SeedDecryptFile([MarshalAs(UnmanagedType.LPStr)] string inPath,
                                                   [MarshalAs(UnmanagedType.LPStr)] string outPath,
                                                   [MarshalAs(UnmanagedType.LPStr)] string keyPath, int headerLength);

        // The runtime could not load the library, or found one without some
        // function.
        internal static bool IsLoadFailure(Exception error)
        {
            return error is DllNotFoundException || error is EntryPointNotFoundException;
        }

        // A call with the key pinned, so that the collector moves no copy of
        // it anywhere while the library reads or writes it.
        internal static int WithPinned(byte[] key, Func<IntPtr, int> call)
        {
            GCHandle pinned = GCHandle.Alloc(key, GCHandleType.Pinned);
            try
            {
                return call(pinned.AddrOfPinnedObject());
            }
            catch (Exception error) when (IsLoadFailure(error))
            {
                throw NotLoaded(error);
            }
            finally
            {
                pinned.Free();
            }
        }

        // What a host sees on a load failure.
        internal static FernixException NotLoaded(Exception cause)
        {
            return new FernixException(
                "the fernix library could not be loaded (" + cause.Message + "). Fernix.Net.dll asks for \"" + Library +
                "\": under Mono libfernix.so.1 through the dllmap in Fernix.Net.dll.config beside Fernix.Net.dll, found on " +
                "LD_LIBRARY_PATH or the system's library path (the ldconfig cache); on Windows fernix.dll beside the " +
                "application or on PATH, of the process's architecture.", cause);
        }
    }
}
