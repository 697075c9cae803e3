// The file steps of `fernix check`: the client identity and trust anchors.
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "cli/check_certificate.hpp"
#include "cli/check_library.hpp"
#include "cli/check_log_line.hpp"
#include "cli/check_run.hpp"
#include "platform/file_mode.hpp"
#include "platform/whole_file.hpp"
#include "transaction/client_files.hpp"

namespace fernix::cli::check {

namespace {

// The limit is inclusive: with exactly 30 days left, 2592000 seconds, the step warns, and with one
// second more it is ok.
constexpr int kExpiryWarningDays = 30;

// One deleter for three OpenSSL types; the pointer's type picks the matching free function.
struct Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    void operator()(BIO* bio) const { BIO_free(bio); }
};

// Never asks for a pass phrase (0 would be an empty one), but notes that
// the key is encrypted.
int NoPassword(char*, int, int, void* asked) {
    *static_cast<bool*>(asked) = true;
    return -1;
}

// What server2.pem holds, read as the library reads it: its first
// certificate and its first private key.
struct Identity {
    // True as soon as something is at the name, even if it cannot be opened; unreadable then holds
    // the reason.
    bool present = false;
    std::string unreadable;  // the system's reason, when it cannot be opened
    std::unique_ptr<X509, Free> certificate;
    std::unique_ptr<EVP_PKEY, Free> key;
    bool key_encrypted = false;
    // Stays false when the certificate or the key is missing, so IdentityCause must ask about
    // those first.
    bool key_matches = false;
};

// Reads the file separately from the library, to explain a refusal. Failures are noted in the
// result rather than reported, since BuildLibraryContext decides whether the identity is usable.
Identity ReadIdentity() {
    Identity identity;
    identity.present = ClientFile(kIdentityFile).state() != platform::ReadOpen::kAbsent;
    if (!identity.present) return identity;
    // Opened just to learn the system's reason from errno; the PEM reads below open the file
    // themselves.
    std::FILE* probe = std::fopen(kIdentityFile, "rb");
    if (probe == nullptr) {
        identity.unreadable = std::strerror(errno);
        return identity;
    }
    std::fclose(probe);
    {
        // The PEM reader skips blocks of other kinds until it finds a certificate. A key placed
        // before the certificate would be passed over by then, which is why the next block opens
        // the file again and reads from the start.
        std::unique_ptr<BIO, Free> in(BIO_new_file(kIdentityFile, "rb"));
        // Required by NoPassword but not used afterwards: key_encrypted is set by the key's read
        // alone.
        bool asked = false;
        if (in) identity.certificate.reset(PEM_read_bio_X509(in.get(), nullptr, NoPassword, &asked));
    }
    {
        std::unique_ptr<BIO, Free> in(BIO_new_file(kIdentityFile, "rb"));
        if (in) identity.key.reset(PEM_read_bio_PrivateKey(in.get(), nullptr, NoPassword, &identity.key_encrypted));
    }
    identity.key_matches = identity.certificate && identity.key &&
                           X509_check_private_key(identity.certificate.get(), identity.key.get()) == 1;
    // Failed PEM reads leave entries in OpenSSL's error queue. Left there, they could be taken for
    // the reason of a later failure, as OnInfo peeks at that queue during the TLS calls.
    ERR_clear_error();
    return identity;
}

// With an error_code, current_path gives an empty path on failure instead of throwing, so a
// message about a missing file still gets out.
std::string Directory() {
    std::error_code ignored;
    return std::filesystem::current_path(ignored).string();
}

// Why the library refused server2.pem, in the operator's terms.
std::string IdentityCause(const Identity& identity) {
    // The tests go from the file to its contents, and each one relies on those before it. The
    // encrypted key must come before the missing key, because both leave key null. The last line
    // is reached when this reading found nothing wrong but the library still refused the file.
    if (!identity.present) return "there is no server2.pem in " + Directory();
    if (!identity.unreadable.empty())
        return "server2.pem cannot be read (" + identity.unreadable + "): run as the host's account";
    if (!identity.certificate) return "server2.pem holds no PEM certificate";
    if (!identity.key && identity.key_encrypted)
        return "the private key in server2.pem is encrypted, and FernixSend never asks for a pass phrase; store it "
               "unencrypted (openssl pkey -in server2.pem) for the host's account alone";
    if (!identity.key) return "server2.pem holds the certificate but not its private key";
    if (!identity.key_matches) return "the private key in server2.pem belongs to another certificate";
    return "OpenSSL refused it";
}

// Adds the "validity", "client use" and "file mode" steps. They warn at worst, because the
// identity has already loaded and it is up to the server whether to accept it.
void AddIdentitySteps(Report& report, X509* certificate) {
    report.Set("client_subject", SubjectText(certificate));
    report.Set("client_issuer", IssuerText(certificate));
    report.Set("client_not_after", NotAfterText(certificate));

    const std::optional<long long> left = SecondsLeft(certificate);
    // Whole days, rounded down: 169200 seconds, or 1 day and 23 hours, give 1. An end date that
    // cannot be read gives 0 and takes the same branch as an expired one.
    const long long days = left ? *left / 86400 : 0;
    const std::string until = "valid until " + NotAfterText(certificate);
    if (NotYetValid(certificate)) {
        report.Add({"validity", Verdict::kWarn,
                    "not valid before " + NotBeforeText(certificate) + ": a server that checks dates refuses it", {}});
    } else if (!left || *left < 0) {
        report.Add({"validity", Verdict::kWarn,
                    "expired on " + NotAfterText(certificate) +
                        ": a server that checks dates refuses it; renew server2.pem",
                    {}});
    } else if (*left <= kExpiryWarningDays * 86400LL) {
        report.Add({"validity", Verdict::kWarn,
                    until + ": expires in " + std::to_string(days) + (days == 1 ? " day" : " days") +
                        "; renew server2.pem soon",
                    {}});
    } else {
        report.Add({"validity", Verdict::kOk, until + " (" + std::to_string(days) + " days)", {}});
    }

    switch (ClientAuthentication(certificate)) {
        case ClientUse::kAllowed:
            report.Add({"client use", Verdict::kOk, "extended key usage allows client authentication", {}});
            break;
        case ClientUse::kUnrestricted:
            report.Add({"client use", Verdict::kOk, "no extended key usage: any use, client authentication too", {}});
            break;
        case ClientUse::kNotAllowed:
            report.Add({"client use", Verdict::kWarn,
                        "extended key usage does not allow client authentication: servers that check it refuse "
                        "the certificate",
                        {}});
            break;
    }

    unsigned mode = 0;
    char octal[8];
    // mode is formatted in the two cases that give a verdict, and left alone when the access is
    // unknown. Permission bits of 0640 print as "0640".
    switch (platform::OthersMayRead(kIdentityFile, &mode)) {
        case platform::OthersAccess::kReadable:
            std::snprintf(octal, sizeof octal, "%04o", mode);
            report.Add({"file mode", Verdict::kWarn,
                        std::string("mode ") + octal +
                            ": every user can read the private key; chmod 600 server2.pem (owner: the host's account)",
                        {}});
            break;
        case platform::OthersAccess::kNone:
            std::snprintf(octal, sizeof octal, "%04o", mode);
            report.Add({"file mode", Verdict::kOk, std::string("mode ") + octal + ": not readable by other users", {}});
            break;
        case platform::OthersAccess::kUnknown: break;  // rights in ACLs: not judged here
    }
}

// What trusts the server, read from the library's context itself: its store
// holds what ca.pem gave, or nothing when it fell back to the system's.
bool AddTrustStep(Report& report, SSL_CTX* context) {
    // Absent only when nothing at all is at the name, as for the exchange.
    const platform::ReadOpen state = ClientFile(kTrustAnchorFile).state();
    std::FILE* probe = std::fopen(kTrustAnchorFile, "rb");
    // errno is copied right after the failed open, before another call can change it. The text is
    // used when state says unreadable; the probe itself decides nothing.
    const std::string unreadable = probe == nullptr ? std::strerror(errno) : "";
    if (probe != nullptr) std::fclose(probe);

    std::vector<std::string> anchors;
    // The store keeps ownership of the list and its certificates, so nothing is freed here.
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(SSL_CTX_get_cert_store(context));
    for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
        X509* anchor = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
        // A store can also hold revocation lists, for which there is no certificate to name.
        if (anchor == nullptr) continue;
        const std::string key_id = SubjectKeyIdText(anchor);
        // The fingerprint tells apart two CAs with the same name, and the key id can be compared
        // with the one that CertificateLines prints next to a server certificate's issuer.
        anchors.push_back(SubjectText(anchor) + " (" + FingerprintText(anchor) +
                          (key_id.empty() ? "" : ", key id " + key_id) + ")");
    }

    // Without ca.pem the check goes on with a warning, since the system's store can still verify
    // the server. The anchors collected above are not listed in this case.
    if (state == platform::ReadOpen::kAbsent) {
        report.Set("trust_anchors", std::string("system store"));
        report.Add({"trust anchors", Verdict::kWarn,
                    "no ca.pem: the server is verified against the system's store (every CA it trusts); put the "
                    "server's CA into ca.pem to trust it alone",
                    {}});
        return true;
    }
    // Tested before the empty list below: an unreadable file also yields no anchors, but it needs
    // a different remedy.
    if (state == platform::ReadOpen::kUnreadable) {
        report.Set("trust_anchors", std::string(kTrustAnchorFile));
        report.Set("trust_anchor_count", std::int64_t{0});
        report.Add({"trust anchors", Verdict::kFail,
                    "ca.pem is there but cannot be read (" + unreadable +
                        "), so no server can be verified (FernixSend: -1, log \"" + LoggedAs(log::kUnableToConnectSsl) +
                        "\"); make it readable by the host's account, or remove it to trust the system's store",
                    {}});
        return false;
    }
    report.Set("trust_anchors", std::string(kTrustAnchorFile));
    report.Set("trust_anchor_count", static_cast<std::int64_t>(anchors.size()));
    // Reached when the file could be opened, so the fault lies in its contents. Returning false
    // makes CheckFiles stop before a connection is tried that could not be verified.
    if (anchors.empty()) {
        report.Add({"trust anchors", Verdict::kFail,
                    "ca.pem holds no certificate that loads, so no server can be verified (FernixSend: -1, log \"" +
                        LoggedAs(log::kUnableToConnectSsl) + "\"); put the PEM certificate of the server's CA into ca.pem",
                    {}});
        return false;
    }
    std::vector<std::string> details;
    for (const std::string& anchor : anchors) details.push_back("trusts: " + anchor);
    report.Add({"trust anchors", Verdict::kOk,
                "ca.pem: " + std::to_string(anchors.size()) + (anchors.size() == 1 ? " certificate" : " certificates"),
                details});
    return true;
}

}  // namespace

// Returns the library's context, which the caller then owns and must free, or null when a failed
// step makes a connection pointless. The report holds the reason in that case.
SSL_CTX* CheckFiles(Report& report) {
    const Identity identity = ReadIdentity();
    const char* failure = nullptr;
    // On failure the library's own log text comes back through failure and is quoted in the step,
    // so the operator can match it with the log.
    SSL_CTX* context = BuildLibraryContext(&failure);
    if (context == nullptr) {
        report.Add({"server2.pem", Verdict::kFail,
                    IdentityCause(identity) + " (FernixSend: -1, log \"" + LoggedAs(log::kTagInitializeCtx, failure) +
                        "\"); put the client certificate and then its private key, PEM, into server2.pem",
                    {}});
        return nullptr;
    }
    // Borrowed from context and valid while that lives, so it is not freed here.
    X509* certificate = SSL_CTX_get0_certificate(context);
    report.Add({"server2.pem", Verdict::kOk, "client certificate " + SubjectText(certificate) + " with its private key",
                {"issuer: " + IssuerText(certificate)}});
    AddIdentitySteps(report, certificate);
    // Comes after the identity steps, so their findings are in the report even when the trust
    // anchors fail.
    if (!AddTrustStep(report, context)) {
        SSL_CTX_free(context);
        return nullptr;
    }
    return context;
}

}  // namespace fernix::cli::check
