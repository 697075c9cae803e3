using System;
using System.Runtime.InteropServices;

namespace Fernix
{
    /// <summary>
    /// The 32 round-key words of one 16-byte key (SeedEncRoundKey), for the buffer functions of
    /// <see cref="FernixLibrary"/>. They live in unmanaged memory, which the collector never moves or copies,
    /// and are overwritten with zeros when disposed or, if never disposed, when finalized. One instance may
    /// serve many threads at once; disposed while calls use it, it is wiped and freed as the last of them returns.
    /// </summary>
    public sealed class RoundKeys : IDisposable
    {
        private readonly RoundKeysHandle handle;

        private RoundKeys(RoundKeysHandle handle)
        {
            this.handle = handle;
        }

        /// <summary>The round keys of a 16-byte key. The key array is pinned for the call and left as it is.</summary>
        public static RoundKeys From(byte[] key)
        {
            Arguments.CheckSize(key, FernixLibrary.KeySize, nameof(key));
            RoundKeysHandle handle = RoundKeysHandle.Allocate();
            try
            {
                NativeMethods.WithPinned(key, address =>
                {
                    NativeMethods.SeedEncRoundKey(handle, address);
                    return 0;
                });
            }
            catch
            {
                handle.Dispose();
                throw;
            }
            return new RoundKeys(handle);
        }

        /// <summary>Overwrites the round keys with zeros and frees them.</summary>
        public void Dispose()
        {
            handle.Dispose();
        }

        internal RoundKeysHandle Handle
        {
            get
            {
                if (handle.IsClosed) throw new ObjectDisposedException(nameof(RoundKeys));
                return handle;
            }
        }
    }

    // The unmanaged round-key words. A SafeHandle because the runtime then
    // keeps them alive and unreleased while a P/Invoke call uses them (a
    // Dispose on another thread cannot free them under the call), and
    // releases them from a critical finalizer when the RoundKeys that owned
    // them was never disposed: both paths go through ReleaseHandle, which
    // wipes before freeing.
    internal sealed class RoundKeysHandle : SafeHandle
    {
        internal const int Size = 32 * sizeof(uint);
        private static readonly byte[] Zeros = new byte[Size];

        private RoundKeysHandle() : base(IntPtr.Zero, true) { }

        internal static RoundKeysHandle Allocate()
        {
            var keys = new RoundKeysHandle();
            keys.SetHandle(Marshal.AllocHGlobal(Size));
            return keys;
        }

        public override bool IsInvalid
        {
            get { return handle == IntPtr.Zero; }
        }

        protected override bool ReleaseHandle()
        {
            Marshal.Copy(Zeros, 0, handle, Size);
            Marshal.FreeHGlobal(handle);
            return true;
        }
    }
}
