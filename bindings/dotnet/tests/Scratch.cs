using System;
using System.Diagnostics;
using System.IO;
using System.Text.RegularExpressions;
using System.Threading;

namespace Fernix.Tests
{
    // A directory of its own for a test, removed afterwards.
    internal sealed class Scratch : IDisposable
    {
        internal Scratch()
        {
            Path = System.IO.Path.Combine(System.IO.Path.GetTempPath(), "fernix-dotnet-" + Guid.NewGuid().ToString("N"));
            Directory.CreateDirectory(Path);
        }

        internal string Path { get; }

        internal string this[string name]
        {
            get { return System.IO.Path.Combine(Path, name); }
        }

        // FernixSend and the null key path work in the current directory.
        internal void Within(Action action)
        {
            string previous = Directory.GetCurrentDirectory();
            Directory.SetCurrentDirectory(Path);
            try
            {
                action();
            }
            finally
            {
                Directory.SetCurrentDirectory(previous);
            }
        }

        public void Dispose()
        {
            Directory.Delete(Path, true);
        }
    }

    // `fernix serve` on a free loopback port, echoing each request, with the
    // throwaway certificates of `fernix pki` in its directory; the client
    // side runs in the same directory, where server2.pem and ca.pem are.
    internal sealed class DevServer : IDisposable
    {
        private readonly Process process;

        private DevServer(Scratch directory, Process process, int port)
        {
            Directory = directory;
            this.process = process;
            Port = port;
        }

        internal Scratch Directory { get; }
        internal int Port { get; }

        internal static DevServer Start(string fernix)
        {
            var directory = new Scratch();
            Run(fernix, "pki .", directory.Path);
            var start = new ProcessStartInfo(fernix, "serve")
            {
                WorkingDirectory = directory.Path,
                UseShellExecute = false,
                RedirectStandardOutput = true
            };
            Process process = Process.Start(start);
            string line = process.StandardOutput.ReadLine() ?? "";
            Match listening = Regex.Match(line, @"^listening on 127\.0\.0\.1:(\d+)");
            if (!listening.Success)
            {
                process.Kill();
                directory.Dispose();
                throw new InvalidOperationException("fernix serve did not start: " + line);
            }
            // Its later lines (one per request) are read and dropped, so a
            // full pipe never blocks the server.
            new Thread(() => process.StandardOutput.ReadToEnd()) { IsBackground = true }.Start();
            return new DevServer(directory, process, int.Parse(listening.Groups[1].Value));
        }

        private static void Run(string program, string arguments, string directory)
        {
            var start = new ProcessStartInfo(program, arguments)
            {
                WorkingDirectory = directory,
                UseShellExecute = false,
                RedirectStandardOutput = true
            };
            using (Process process = Process.Start(start))
            {
                process.StandardOutput.ReadToEnd();
                process.WaitForExit();
                if (process.ExitCode != 0) throw new InvalidOperationException(program + " " + arguments + " failed");
            }
        }

        public void Dispose()
        {
            if (!process.HasExited) process.Kill();
            process.WaitForExit();
            process.Dispose();
            Directory.Dispose();
        }
    }
}
