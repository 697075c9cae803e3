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
#include <string>
#include <vector>

#include "cli/check_certificate.hpp"
#include "cli/check_library.hpp"
#include "cli/check_log_line.hpp"
#include "cli/check_run.hpp"
#include "platform/file_mode.hpp"
#include "platform/whole_file.hpp"
#include "transaction/client_files.hpp"

namespace fernix::cli::check {

namespace {

// The limit is inclusive: exactly 30 days, 2592000 seconds, still warns, and one second more is
// reported as valid.
constexpr int kExpiryWarningDays = 30;

// One deleter for the OpenSSL types held in unique_ptr here; the pointer's type picks the
// overload. The stack overload frees the certificates as well as the stack, so it suits only a
// stack that owns a reference to each of them.
struct Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    void operator()(BIO* bio) const { BIO_free(bio); }
    void operator()(STACK_OF(X509)* certificates) const { sk_X509_pop_free(certificates, X509_free); }
};

// Never asks for a pass phrase (0 would be an empty one), but notes that
// the key is encrypted.
int NoPassword(char*, int, int, void* asked) {
    *static_cast<bool*>(asked) = true;
    // A negative length makes the PEM read fail, so the key stays null and the flag set above is
    // what tells an encrypted key from a missing one.
    return -1;
}

// What server2.pem holds, read as the library reads it: its first
// certificate and its first private key.
struct Identity {
    // True as well for a file that exists but cannot be opened; unreadable then holds the reason
    // and the other members keep their defaults.
    bool present = false;
    std::string unreadable;  // the system's reason, when it cannot be opened
    std::unique_ptr<X509, Free> certificate;
    std::unique_ptr<EVP_PKEY, Free> key;
    // Set by NoPassword, which OpenSSL calls only when the block it reads is encrypted.
    bool key_encrypted = false;
    bool key_matches = false;
};

// Gathers facts for IdentityCause only. Whether server2.pem is accepted is decided by
// BuildLibraryContext, so a change here alters the explanation and not the verdict.
Identity ReadIdentity() {
    Identity identity;
    identity.present = ClientFile(kIdentityFile).state() != platform::ReadOpen::kAbsent;
    if (!identity.present) return identity;
    // The file is opened once just for the system's error; errno is turned into text at once,
    // before another call can change it.
    std::FILE* probe = std::fopen(kIdentityFile, "rb");
    if (probe == nullptr) {
        identity.unreadable = std::strerror(errno);
        return identity;
    }
    std::fclose(probe);
    {
        std::unique_ptr<BIO, Free> in(BIO_new_file(kIdentityFile, "rb"));
        // A flag of its own, so that an encrypted certificate block is not mistaken for an
        // encrypted key.
        bool asked = false;
        if (in) identity.certificate.reset(PEM_read_bio_X509(in.get(), nullptr, NoPassword, &asked));
    }
    {
        // Opened afresh, because the certificate read has moved past part of the file. The key is
        // thus found whether it stands before or after the certificate.
        std::unique_ptr<BIO, Free> in(BIO_new_file(kIdentityFile, "rb"));
        if (in) identity.key.reset(PEM_read_bio_PrivateKey(in.get(), nullptr, NoPassword, &identity.key_encrypted));
    }
    // The pointers are tested first, so the check runs only with both parts present; a missing one
    // leaves key_matches false.
    identity.key_matches = identity.certificate && identity.key &&
                           X509_check_private_key(identity.certificate.get(), identity.key.get()) == 1;
    // Failed PEM reads and a mismatched key leave entries in OpenSSL's error queue for this
    // thread. They are dropped so that later OpenSSL calls are not judged by them.
    ERR_clear_error();
    return identity;
}

// "RSA", "EC", "Ed25519", ... of a key.
std::string KeyTypeText(const EVP_PKEY* key) {
    // Reached when a certificate's public key cannot be decoded, as X509_get0_pubkey then returns
    // null.
    if (key == nullptr) return "no";
    switch (EVP_PKEY_get_base_id(key)) {
        case EVP_PKEY_RSA: return "RSA";
        case EVP_PKEY_RSA_PSS: return "RSA-PSS";
        case EVP_PKEY_EC: return "EC";
        case EVP_PKEY_ED25519: return "Ed25519";
        case EVP_PKEY_ED448: return "Ed448";
        default: {
            const char* name = EVP_PKEY_get0_type_name(key);
            return name != nullptr ? name : "unknown";
        }
    }
}

std::string Directory() {
    // With an error code, current_path does not throw; on failure it yields an empty path, and the
    // message simply lacks the directory.
    std::error_code ignored;
    return std::filesystem::current_path(ignored).string();
}

// Why the library refused server2.pem, in the operator's terms.
std::string IdentityCause(const Identity& identity) {
    // The tests run from the most basic cause to the most specific, and each relies on those
    // before it: the key types are compared only once both certificate and key are known to exist.
    if (!identity.present) return "there is no server2.pem in " + Directory();
    if (!identity.unreadable.empty())
        return "server2.pem cannot be read (" + identity.unreadable + "): run as the host's account";
    if (!identity.certificate) return "server2.pem holds no PEM certificate";
    if (!identity.key && identity.key_encrypted)
        return "the private key in server2.pem is encrypted, and FernixSend never asks for a pass phrase; store it "
               "unencrypted (openssl pkey -in server2.pem) for the host's account alone";
    if (!identity.key) return "server2.pem holds the certificate but not its private key";
    if (!identity.key_matches) {
        const std::string key_type = KeyTypeText(identity.key.get());
        const std::string certificate_type = KeyTypeText(X509_get0_pubkey(identity.certificate.get()));
        // An RSA key beside an EC certificate gets the message about types; two RSA keys that
        // differ get the one below, which names the shared type once.
        if (key_type != certificate_type)
            return "the private key in server2.pem (" + key_type + ") is of another type than the certificate's (" +
                   certificate_type + "): the key belongs to another certificate";
        return "the private key in server2.pem belongs to another certificate (both " + key_type + ")";
    }
    // Reached when certificate and key were read and match, yet the library still built no
    // context.
    return "OpenSSL refused it";
}

// The certificates FernixSend sends: the first of server2.pem, then its
// chain (or what OpenSSL builds from ca.pem when server2.pem has none),
// each with its issuer and fingerprint; and what a server that does not
// trust the last one's issuer needs to know.
void AddChainStep(Report& report, SSL_CTX* context, X509* certificate) {
    STACK_OF(X509)* file_chain = nullptr;
    // The chain is borrowed from the context and must not be freed, unlike the stack from
    // SentCertificates, which is owned here. It stays null when server2.pem brought no chain.
    SSL_CTX_get0_chain_certs(context, &file_chain);
    std::unique_ptr<STACK_OF(X509), Free> sent(SentCertificates(context));
    const int count = sent ? sk_X509_num(sent.get()) : 0;
    if (count == 0) return;
    std::vector<std::string> lines;
    for (int i = 0; i < count; ++i) {
        X509* each = sk_X509_value(sent.get(), i);
        lines.push_back(SubjectText(each) + ", issued by " + IssuerText(each) + " (" + FingerprintText(each) + ")");
    }
    X509* last = sk_X509_value(sent.get(), count - 1);
    // Compares names only and verifies no signature, so a match means that a certificate with the
    // issuer's name is there.
    const auto issues_last = [last](X509* each) {
        return X509_NAME_cmp(X509_get_subject_name(each), X509_get_issuer_name(last)) == 0;
    };
    // Only certificates from server2.pem are asked, not those OpenSSL added from ca.pem. If a
    // chain ends in an intermediate issued by Root and Root is not in the file, the result is
    // false; with Root appended, the last certificate is Root, which names itself as issuer, and
    // the result is true.
    bool holds_issuer = issues_last(certificate);
    // sk_X509_num gives -1 for a null stack, so the loop is skipped when there is no chain.
    for (int i = 0; i < sk_X509_num(file_chain); ++i) holds_issuer = holds_issuer || issues_last(sk_X509_value(file_chain, i));
    report.Set("client_chain", lines);
    report.Set("client_chain_last_issuer", IssuerText(last));
    report.Set("client_chain_holds_last_issuer", holds_issuer);

    std::string message;
    // The pointer and not the count decides the wording, because without a chain in the file count
    // may still exceed 1 through issuers taken from ca.pem.
    if (file_chain != nullptr) {
        const int further = sk_X509_num(file_chain);
        message = std::to_string(further) + (further == 1 ? " certificate" : " certificates") +
                  " after the client certificate in server2.pem, sent as its chain";
    } else if (count == 1) {
        message = "the client certificate alone: server2.pem holds no chain, and ca.pem none of its issuers";
    } else {
        message = "the client certificate and its issuers from ca.pem: server2.pem holds no chain";
    }
    std::vector<std::string> details;
    for (std::size_t i = 0; i < lines.size(); ++i) details.push_back("sends " + std::to_string(i + 1) + ": " + lines[i]);
    report.Add({"chain", Verdict::kInfo, message, details});
}

// None of these findings stops the check: the worst verdict is a warning, since whether dates or
// key usage matter is up to the server.
void AddIdentitySteps(Report& report, X509* certificate) {
    report.Set("client_subject", SubjectText(certificate));
    report.Set("client_issuer", IssuerText(certificate));
    report.Set("client_not_after", NotAfterText(certificate));

    const std::optional<long long> left = SecondsLeft(certificate);
    // Whole days, rounded down: 90000 seconds left gives 1 day, and 3600 gives 0 days.
    const long long days = left ? *left / 86400 : 0;
    const std::string until = "valid until " + NotAfterText(certificate);
    // Tested first, because a certificate whose validity has not begun usually has plenty of time
    // left and would otherwise pass as valid. An expiry that cannot be worked out falls to the
    // next branch and is reported as expired.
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
    // Room for the usual four octal digits and the final zero, such as "0600"; snprintf cuts off
    // anything longer.
    char octal[8];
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
    // Opened only to learn the system's reason for the message; the branches below go by state.
    std::FILE* probe = std::fopen(kTrustAnchorFile, "rb");
    const std::string unreadable = probe == nullptr ? std::strerror(errno) : "";
    if (probe != nullptr) std::fclose(probe);

    std::vector<std::string> anchors;
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(SSL_CTX_get_cert_store(context));
    for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
        X509* anchor = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
        // A store can also hold revocation lists, for which this call returns null. Skipping them
        // keeps the anchor count to certificates.
        if (anchor == nullptr) continue;
        const std::string key_id = SubjectKeyIdText(anchor);
        anchors.push_back(SubjectText(anchor) + " (" + FingerprintText(anchor) +
                          (key_id.empty() ? "" : ", key id " + key_id) + ")");
    }

    // Must come before the test for empty anchors: with the system's store in use the list may
    // well be empty, and that is no failure.
    if (state == platform::ReadOpen::kAbsent) {
        report.Set("trust_anchors", std::string("system store"));
        report.Add({"trust anchors", Verdict::kWarn,
                    "no ca.pem: the server is verified against the system's store (every CA it trusts); put the "
                    "server's CA into ca.pem to trust it alone",
                    {}});
        return true;
    }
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
    // The count comes from the library's store and not from parsing ca.pem here, so a file with
    // text but no loadable certificate ends up in this branch.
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

// Returns a context that the caller must free, or null once a failed step has been added to the
// report. Warnings do not lead to null.
SSL_CTX* CheckFiles(Report& report) {
    // Read before the context is built, so that its cleared error queue cannot take away errors
    // from the library's own attempt.
    const Identity identity = ReadIdentity();
    const char* failure = nullptr;
    SSL_CTX* context = BuildLibraryContext(&failure);
    if (context == nullptr) {
        report.Add({"server2.pem", Verdict::kFail,
                    IdentityCause(identity) + " (FernixSend: -1, log \"" + LoggedAs(log::kTagInitializeCtx, failure) +
                        "\"); put the client certificate and then its private key, PEM, into server2.pem",
                    {}});
        return nullptr;
    }
    // Borrowed from the context, so it is valid only until SSL_CTX_free; the steps that use it run
    // before that.
    X509* certificate = SSL_CTX_get0_certificate(context);
    if (certificate == nullptr) {  // the library builds no context without one; never trusted blindly
        SSL_CTX_free(context);
        report.Add({"server2.pem", Verdict::kFail, "the library's context holds no client certificate", {}});
        return nullptr;
    }
    report.Add({"server2.pem", Verdict::kOk, "client certificate " + SubjectText(certificate) + " with its private key",
                {"issuer: " + IssuerText(certificate)}});
    AddChainStep(report, context, certificate);
    AddIdentitySteps(report, certificate);
    // Without usable anchors no server could be verified, so the context is released here and no
    // connection is attempted with it.
    if (!AddTrustStep(report, context)) {
        SSL_CTX_free(context);
        return nullptr;
    }
    return context;
}

}  // namespace fernix::cli::check
