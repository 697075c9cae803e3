using System;

namespace Fernix
{
    /// <summary>A fernix call reported failure, or the library could not be loaded.</summary>
    public class FernixException : Exception
    {
        public FernixException(string message) : base(message) { }

        public FernixException(string message, Exception innerException) : base(message, innerException) { }
    }

    /// <summary>
    /// FernixSend got no reply. <see cref="Code"/> is its result: -1 the connection could not be opened,
    /// -2 the request could not be written, -3 no ENQ message or no reply, -5 address or text too long.
    /// The day's log file (log/ in the current directory) says which step failed.
    /// </summary>
    public class SendException : FernixException
    {
        public SendException(int code) : base("FernixSend returned " + code + ": " + Meaning(code))
        {
            Code = code;
        }

        /// <summary>The result of FernixSend: -1, -2, -3 or -5.</summary>
        public int Code { get; }

        /// <summary>The fixed text for each result, with the log lines that tell more.</summary>
        public static string Meaning(int code)
        {
            switch (code)
            {
                case -1: return "the connection could not be opened (log: InitializeCTX or SSLOpenServer lines)";
                case -2: return "the request could not be written (log: FernixSend / SSLWrite error)";
                case -3: return "no ENQ message or no reply (log: FernixSend / ENQ Recv error. or SSLRead error)";
                case -5:
                    return "address over 16 characters, text over 200 bytes, or a null argument " +
                           "(log: FernixSend / Data Length Error.)";
                default: return "an unexpected result";
            }
        }
    }
}
