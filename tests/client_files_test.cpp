// The client context's files as FernixSend reads them: which "ca.pem" means
// the system's store, keys it never asks a pass phrase for, and the key
// forms it decodes itself.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "fernix.h"
#include "log/log_clock.hpp"
#include "log/log_file_name.hpp"
#include "support/child_process.hpp"
#include "support/exchange_fixture.hpp"
#include "support/file_metadata.hpp"
#include "support/file_rights.hpp"
#include "support/key_forms.hpp"
#include "support/pem_blocks.hpp"
#include "support/terminal_child.hpp"
#include "transaction/context_cache.hpp"
#include "transaction/tls_context.hpp"

namespace fernix::test {
namespace {

const char kLocal[] = "127.0.0.1";

class ClientFilesTest : public ExchangeFixture {
protected:
    ~ClientFilesTest() override { SetConnectionReuse(true); }
};

// Only a ca.pem with no directory entry at all lets the system's store in.
// One that is there but cannot be opened (another account's file, a
// dangling link) trusts no server, as one that does not parse: with the
// server's CA as the system's store, only the control connects.
TEST_F(ClientFilesTest, TrustsNoServerThroughACaPemThatIsThereButCannotBeRead) {
    if (const char* why = UnprivilegedChildUnavailable()) GTEST_SKIP() << why;
    StartServer();
    const std::string system_store = dir_.File("system-store.pem");
    const std::string anchors = dir_.Read("ca.pem");
    dir_.Write("system-store.pem", anchors);
    // The child's account may read its identity and write its log.
    ASSERT_TRUE(SetOwner(dir_.path().string(), kUnprivilegedId, kUnprivilegedId));
    ASSERT_TRUE(SetOwner(dir_.File("server2.pem"), kUnprivilegedId, kUnprivilegedId));

    struct Case {
        const char* name;
        std::function<void()> make;
        std::int32_t result;
    };
    const std::vector<Case> cases = {
        {"no ca.pem at all", [] {}, 0},
        {"ca.pem of root, mode 0600",
         [&] {
             dir_.Write("ca.pem", anchors);
             ASSERT_TRUE(SetModeBits(dir_.File("ca.pem"), 0600));
         },
         -1},
        {"ca.pem a dangling symbolic link", [] { std::filesystem::create_symlink("missing.pem", "ca.pem"); }, -1},
    };
    for (const Case& c : cases) {
        for (const bool reuse : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (reuse ? ", cached" : ", uncached"));
            std::filesystem::remove_all("log");
            std::filesystem::remove("ca.pem");
            c.make();
            server().WaitUntilIdle();  // no server thread inside OpenSSL at the fork
            ChildOptions options;
            options.unprivileged = true;
            const ChildOutcome outcome = RunInChild(options, [&] {
                SetEnvironment("SSL_CERT_FILE", system_store.c_str());
                SetConnectionReuse(reuse);
                char reply[257] = {};
                return FernixSend(kLocal, port(), "x", reply) == c.result ? 0 : 1;
            });
            EXPECT_TRUE(outcome.exited);
            EXPECT_EQ(outcome.code, 0);
            const std::vector<LogLine> lines = ReadLogLines();
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.back(), c.result == 0 ? Line("FernixSend", "Close OK")
                                                  : Line("SSLOpenServer", "Unable to connect SSL."));
        }
    }
}

// A FIFO where a client file or the day's log belongs is refused at once,
// never waited on for a writer or reader that may not come: the client
// files as unreadable ones, the log as a line that cannot be written.
TEST_F(ClientFilesTest, NeverWaitsOnAFifoAtAClientFileOrTheDaysLog) {
    StartServer();
    std::tm today{};
    ASSERT_TRUE(log::ReadLocalTime(&today));
    const std::string day_file = std::string("log/") + log::LogFileNameFor(today).data();
    const std::string identity = dir_.Read("server2.pem");
    const std::string anchors = dir_.Read("ca.pem");
    struct Case {
        const char* name;
        std::string path;
        std::int32_t result;
        LogLine last;  // the log's last line, when the log is a file
    };
    const std::vector<Case> cases = {
        {"server2.pem", "server2.pem", -1, Line("InitializeCTX", "Unable to read certificate file.")},
        {"ca.pem", "ca.pem", -1, Line("SSLOpenServer", "Unable to connect SSL.")},
        {"the day's log", day_file, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all("log");
        std::filesystem::create_directory("log");
        dir_.Write("server2.pem", identity);
        dir_.Write("ca.pem", anchors);
        std::filesystem::remove(c.path);
        if (!MakeSpecialFile(c.path, SpecialFile::kFifo)) GTEST_SKIP() << "no FIFOs on this platform";
        FifoTap tap(c.path);
        ASSERT_TRUE(tap.held());
        const std::uint16_t target = port();
        auto call = std::async(std::launch::async, [target] {
            char reply[257] = {};
            return FernixSend(kLocal, target, "x", reply);
        });
        const bool returned = call.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
        if (!returned) tap.ReleaseReader();
        EXPECT_TRUE(returned);
        EXPECT_EQ(call.get(), c.result);
        EXPECT_EQ(tap.Taken(), "");
        EXPECT_EQ(std::filesystem::status(c.path).type(), std::filesystem::file_type::fifo);
        if (c.path != day_file) {
            const std::vector<LogLine> lines = ReadLogLines();
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.back(), c.last);
        }
        std::filesystem::remove(c.path);
    }
}

// An encrypted key fails at once, as a missing one does: OpenSSL's prompt
// would otherwise wait on the host's terminal inside FernixSend.
TEST_F(ClientFilesTest, RefusesAnEncryptedKeyWithoutAskingForItsPassPhrase) {
    if (const char* why = TerminalUnavailable()) GTEST_SKIP() << why;
    const std::string certificate = dir_.Read(pki_.client_cert_only);
    const std::string identity = dir_.Read("server2.pem");
    for (const KeyForm form : {KeyForm::kEncryptedPkcs8, KeyForm::kEncryptedTraditional}) {
        const std::string encrypted = IdentityWithKey(certificate, identity, form);
        ASSERT_NE(encrypted, "");
        dir_.Write("server2.pem", encrypted);
        for (const bool reuse : {true, false}) {
            SCOPED_TRACE(std::string(form == KeyForm::kEncryptedPkcs8 ? "PKCS#8" : "Proc-Type") +
                         (reuse ? ", cached" : ", uncached"));
            std::filesystem::remove_all("log");
            const TerminalOutcome outcome = RunOnTerminal(
                [reuse] {
                    SetConnectionReuse(reuse);
                    char reply[257] = {};
                    const auto start = std::chrono::steady_clock::now();
                    if (FernixSend(kLocal, UnusedPort(), "x", reply) != -1) return 1;
                    return std::chrono::steady_clock::now() - start < std::chrono::seconds(1) ? 0 : 2;
                },
                std::chrono::seconds(5));
            EXPECT_TRUE(outcome.exited) << "still waiting for a pass phrase";
            EXPECT_EQ(outcome.code, 0);
            EXPECT_EQ(outcome.written, "");
            EXPECT_EQ(ReadLogLines(), (std::vector<LogLine>{Line("RUVO IP", kLocal),
                                                            Line("InitializeCTX", "Unable to read key file.")}));
        }
    }
}

struct Free {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    void operator()(X509* certificate) const { X509_free(certificate); }
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// A self-signed certificate and its key in PKCS#8, for key types the test
// PKI does not make.
std::string SelfSignedIdentity(EVP_PKEY* key) {
    std::unique_ptr<X509, Free> certificate(X509_new());
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 3600);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(certificate.get()), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("key form"), -1, -1, 0);
    X509_set_issuer_name(certificate.get(), X509_get_subject_name(certificate.get()));
    X509_set_pubkey(certificate.get(), key);
    const EVP_MD* digest = EVP_PKEY_get_id(key) == EVP_PKEY_ED25519 ? nullptr : EVP_sha256();
    if (X509_sign(certificate.get(), key, digest) <= 0) return "";
    BIO* out = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(out, certificate.get());
    PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* bytes = nullptr;
    const long size = BIO_get_mem_data(out, &bytes);
    std::string text(bytes, static_cast<std::size_t>(size));
    BIO_free(out);
    return text;
}

// Whether the context's private key signs what its certificate's public key
// verifies: the key's numbers came through whole and in the right order.
bool SignsForItsCertificate(SSL_CTX* context) {
    EVP_PKEY* key = SSL_CTX_get0_privatekey(context);
    X509* certificate = SSL_CTX_get0_certificate(context);
    if (key == nullptr || certificate == nullptr) return false;
    const EVP_MD* digest = EVP_PKEY_get_id(key) == EVP_PKEY_ED25519 ? nullptr : EVP_sha256();
    const unsigned char message[] = "fernix";
    unsigned char signature[1024];
    std::size_t size = sizeof signature;
    std::unique_ptr<EVP_MD_CTX, Free> sign(EVP_MD_CTX_new());
    std::unique_ptr<EVP_MD_CTX, Free> verify(EVP_MD_CTX_new());
    return EVP_DigestSignInit(sign.get(), nullptr, digest, nullptr, key) == 1 &&
           EVP_DigestSign(sign.get(), signature, &size, message, sizeof message) == 1 &&
           EVP_DigestVerifyInit(verify.get(), nullptr, digest, nullptr, X509_get0_pubkey(certificate)) == 1 &&
           EVP_DigestVerify(verify.get(), signature, size, message, sizeof message) == 1;
}

// Every key form and type a server2.pem may hold gives a context whose key
// signs for its certificate: those decoded from their numbers (EC with a
// named curve, RSA; PKCS#8 and traditional) and those left to OpenSSL.
TEST(ClientKeyTest, LoadsTheKeyOfEveryFormAndTypeSoThatItSigns) {
    struct Case {
        const char* name;
        EVP_PKEY* (*make)();
        bool traditional;
    };
    const std::vector<Case> cases = {
        {"EC P-256, PKCS#8", [] { return EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"); }, false},
        {"EC P-256, traditional", [] { return EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"); }, true},
        {"EC P-521, PKCS#8", [] { return EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-521"); }, false},
        {"RSA-2048, PKCS#8", [] { return EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", std::size_t{2048}); }, false},
        {"RSA-2048, traditional", [] { return EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", std::size_t{2048}); }, true},
        {"Ed25519, PKCS#8", [] { return EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<EVP_PKEY, Free> key(c.make());
        ASSERT_NE(key, nullptr);
        std::string identity = SelfSignedIdentity(key.get());
        ASSERT_NE(identity, "");
        if (c.traditional) {
            const std::string certificate = identity.substr(0, identity.find("-----BEGIN PRIVATE KEY"));
            identity = IdentityWithKey(certificate, identity, KeyForm::kTraditional);
            ASSERT_NE(identity.find(" PRIVATE KEY-----"), std::string::npos);
        }
        const char* failure = "";
        const PemText text{reinterpret_cast<const unsigned char*>(identity.data()), identity.size()};
        std::unique_ptr<SSL_CTX, Free> context(BuildClientContextFromPem(text, nullptr, &failure));
        ASSERT_NE(context, nullptr) << failure;
        EXPECT_TRUE(SignsForItsCertificate(context.get()));
    }
}

// RSA keys decoded from their numbers also sign in a real handshake, with
// TLS 1.3's PSS and TLS 1.2's PKCS#1 signatures.
TEST_F(ClientFilesTest, ExchangesWithAnRsaKeyInEitherForm) {
    pki_ = devtools::WriteTestPki(dir_.path().string(), "127.0.0.1", "127.0.0.2", devtools::KeyAlgorithm::kRsa2048);
    const std::string certificate = dir_.Read(pki_.client_cert_only);
    const std::string pkcs8 = dir_.Read("server2.pem");
    for (const bool tls12 : {false, true}) {
        StartServer([tls12](devtools::ServerOptions& o) { o.tls12_only = tls12; });
        for (const std::string& identity : {pkcs8, IdentityWithKey(certificate, pkcs8, KeyForm::kTraditional)}) {
            dir_.Write("server2.pem", identity);
            char reply[257] = {};
            EXPECT_EQ(FernixSend(kLocal, port(), "rsa", reply), 0);
        }
    }
}

// With a server that trusts only the root, the issuing CA's certificate
// must travel with the client's: every certificate after the first in
// server2.pem, wherever the key stands. A certificate in the chain that
// does not decode fails at once, as the first would.
TEST_F(ClientFilesTest, SendsTheCertificatesAfterTheFirstAsTheChain) {
    const std::vector<std::string> blocks = PemBlocks(dir_.Read(pki_.chain_client_identity));
    ASSERT_EQ(blocks.size(), 3u);  // client certificate, issuing CA, key
    const std::string& leaf = blocks[0];
    const std::string& issuing_ca = blocks[1];
    const std::string& key = blocks[2];
    std::string broken_ca = issuing_ca;
    broken_ca.replace(broken_ca.find('\n') + 1, 8, "AAAAAAAA");
    struct Case {
        const char* name;
        std::string identity;
        std::int32_t tls13;  // FernixSend's result over each version
        std::int32_t tls12;
        std::vector<LogLine> tail;  // the lines after "RUVO IP", when it fails
    };
    const std::vector<LogLine> refused_tls13 = {Line("FernixSend", "SSLOpenServer OK"),
                                                Line("FernixSend", "ENQ Recv error.")};
    const std::vector<Case> cases = {
        {"client certificate, issuing CA, key", leaf + issuing_ca + key, 0, 0, {}},
        {"client certificate, key, issuing CA", leaf + key + issuing_ca, 0, 0, {}},
        {"key, client certificate, issuing CA", key + leaf + issuing_ca, 0, 0, {}},
        {"no issuing CA: refused by the server", leaf + key, -3, -1, {}},
        {"an issuing CA that does not decode", leaf + key + broken_ca, -1, -1,
         {Line("InitializeCTX", "Unable to read certificate file.")}},
    };
    for (const bool tls12 : {false, true}) {
        StartServer([tls12](devtools::ServerOptions& o) { o.tls12_only = tls12; });
        for (const Case& c : cases) {
            for (const bool reuse : {true, false}) {
                SCOPED_TRACE(std::string(c.name) + (tls12 ? ", TLS 1.2" : ", TLS 1.3") + (reuse ? ", cached" : ", uncached"));
                SetConnectionReuse(reuse);
                dir_.Write("server2.pem", c.identity);
                std::filesystem::remove_all("log");
                char reply[257] = {};
                const std::int32_t expected = tls12 ? c.tls12 : c.tls13;
                EXPECT_EQ(FernixSend(kLocal, port(), "chain", reply), expected);
                std::vector<LogLine> lines = {Line("RUVO IP", kLocal)};
                if (!c.tail.empty()) {
                    lines.insert(lines.end(), c.tail.begin(), c.tail.end());
                } else if (expected == -3) {
                    lines.insert(lines.end(), refused_tls13.begin(), refused_tls13.end());
                } else if (expected == -1) {
                    lines.push_back(Line("SSLOpenServer", "Unable to connect SSL."));
                }
                if (expected != 0) {
                    EXPECT_EQ(ReadLogLines(), lines);
                }
            }
        }
    }
}

// A key that is not the certificate's gives the key file's line at once,
// before any connection, whether or not the types agree (OpenSSL compares
// keys of one type only when it loads them).
TEST_F(ClientFilesTest, RefusesAKeyThatIsNotTheCertificatesWhateverTheirTypes) {
    using Make = EVP_PKEY* (*)();
    const std::vector<std::pair<const char*, Make>> types = {
        {"EC", [] { return EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"); }},
        {"RSA", [] { return EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", std::size_t{2048}); }},
        {"Ed25519", [] { return EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"); }},
    };
    std::vector<std::vector<std::string>> identities;  // [type] = certificate block, key block
    for (const auto& [name, make] : types) {
        std::unique_ptr<EVP_PKEY, Free> key(make());
        ASSERT_NE(key, nullptr) << name;
        identities.push_back(PemBlocks(SelfSignedIdentity(key.get())));
        ASSERT_EQ(identities.back().size(), 2u) << name;
    }
    std::unique_ptr<EVP_PKEY, Free> other_ec(types[0].second());
    const std::string other_ec_key = PemBlocks(SelfSignedIdentity(other_ec.get()))[1];
    for (std::size_t certificate = 0; certificate < types.size(); ++certificate) {
        for (std::size_t key = 0; key < types.size(); ++key) {
            // The one pairing of one type whose key is the certificate's own
            // becomes another EC key: a mismatch of the same type.
            const bool same = certificate == key;
            if (same && certificate != 0) continue;
            const std::string key_block = same ? other_ec_key : identities[key][1];
            dir_.Write("server2.pem", identities[certificate][0] + key_block);
            for (const bool reuse : {true, false}) {
                SCOPED_TRACE(std::string(types[certificate].first) + " certificate, " +
                             (same ? "another EC" : types[key].first) + " key" + (reuse ? ", cached" : ", uncached"));
                SetConnectionReuse(reuse);
                std::filesystem::remove_all("log");
                char reply[257] = {};
                EXPECT_EQ(FernixSend(kLocal, UnusedPort(), "x", reply), -1);
                EXPECT_EQ(ReadLogLines(), (std::vector<LogLine>{Line("RUVO IP", kLocal),
                                                                Line("InitializeCTX", "Unable to read key file.")}));
            }
        }
    }
}

}  // namespace
}  // namespace fernix::test
