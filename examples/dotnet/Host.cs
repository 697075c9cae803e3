// FernixHost - the smallest .NET host of the fernix library: encrypts a
// buffer and runs one transaction exchange.
//
//   mono FernixHost.exe ADDRESS PORT [TEXT]
//
// Run it in a directory holding "server2.pem" (client certificate and key)
// and "ca.pem" (the server's CA); `fernix pki DIR` writes throwaway ones and
// `fernix serve` runs a matching development server.
using System;
using System.Linq;
using System.Text;
using Fernix;

internal static class Host
{
    private static int Main(string[] args)
    {
        int port;
        if (args.Length < 2 || args.Length > 3 || !int.TryParse(args[1], out port) || port < 1 || port > 65535)
        {
            Console.Error.WriteLine("usage: FernixHost.exe ADDRESS PORT [TEXT]  (PORT 1 to 65535)");
            return 2;
        }

        try
        {
            if (!EncryptBuffer()) return 1;
            string reply = FernixLibrary.Send(args[0], port, args.Length == 3 ? args[2] : "hello from the .NET host");
            Console.WriteLine("reply: " + reply);
            return 0;
        }
        catch (SendException error)
        {
            Console.Error.WriteLine(error.Message + "; see log/ for the steps");
            return 1;
        }
        catch (FernixException error)  // the library could not be loaded
        {
            Console.Error.WriteLine(error.Message);
            return 1;
        }
    }

    private static bool EncryptBuffer()
    {
        // A fixed key keeps the example short; real hosts keep theirs in a
        // key file (FernixLibrary.ReadUserKey).
        byte[] key = Enumerable.Range(0, 16).Select(i => (byte)i).ToArray();
        byte[] message = Encoding.ASCII.GetBytes("a host buffer, not a multiple of 16");
        byte[] iv = new byte[16];
        using (RoundKeys keys = RoundKeys.From(key))
        {
            byte[] cipher = FernixLibrary.CbcEncrypt(message, keys, iv);
            Console.WriteLine("CbcEncrypt: " + message.Length + " bytes in, " + cipher.Length + " bytes out");
            // The zero bytes that completed the last block stay after the text.
            byte[] plain = FernixLibrary.CbcDecrypt(cipher, keys, iv);
            if (plain.Take(message.Length).SequenceEqual(message)) return true;
        }
        Console.Error.WriteLine("FernixHost: the buffer did not survive the round trip");
        return false;
    }
}
