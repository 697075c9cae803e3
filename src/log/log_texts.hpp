// The tags and fixed texts of the daily log, for the library's writers and
// for `fernix check`, which quotes the lines FernixSend would write. The
// tests spell the texts out for themselves, so a misspelling here fails them.
#pragma once

namespace fernix::log {

inline constexpr char kTagRuvoIp[] = "RUVO IP";
inline constexpr char kTagFernixSend[] = "FernixSend";
inline constexpr char kTagEnq[] = "ENQ : ";
inline constexpr char kTagSendData[] = "SEND DATA";
inline constexpr char kTagRecvData[] = "RECV DATA";
inline constexpr char kTagInitializeWinsock[] = "InitializeWinsock";
inline constexpr char kTagInitializeCtx[] = "InitializeCTX";
inline constexpr char kTagSslOpenServer[] = "SSLOpenServer";

// A line whose text never changes.
struct FixedLine {
    const char* tag;
    const char* text;
};

inline constexpr FixedLine kDataLengthError{kTagFernixSend, "Data Length Error."};
inline constexpr FixedLine kOpenServerOk{kTagFernixSend, "SSLOpenServer OK"};
inline constexpr FixedLine kEnqRecvError{kTagFernixSend, "ENQ Recv error."};
inline constexpr FixedLine kWriteError{kTagFernixSend, "SSLWrite error"};
inline constexpr FixedLine kReadError{kTagFernixSend, "SSLRead error"};
inline constexpr FixedLine kCloseOk{kTagFernixSend, "Close OK"};
inline constexpr FixedLine kWsaStartupError{kTagInitializeWinsock, "WSAStartup error"};
inline constexpr FixedLine kSocketOptionError{kTagSslOpenServer, "setsockopt error"};
inline constexpr FixedLine kUnableToConnectServer{kTagSslOpenServer, "Unable to connect server."};
inline constexpr FixedLine kUnableToConnectSsl{kTagSslOpenServer, "Unable to connect SSL."};

// The texts of the "InitializeCTX" lines.
inline constexpr char kNoContextText[] = "SSL_new() error.";
inline constexpr char kCertificateUnreadableText[] = "Unable to read certificate file.";
inline constexpr char kKeyUnreadableText[] = "Unable to read key file.";

}  // namespace fernix::log
