using System.Reflection;

[assembly: AssemblyTitle("Fernix.Net")]
[assembly: AssemblyDescription("The fernix library for .NET: transaction exchange, SEED-variant cipher, key and file encryption")]
[assembly: AssemblyProduct("fernix")]
[assembly: AssemblyVersion("1.0.0.0")]
[assembly: AssemblyFileVersion("1.0.0.0")]
