// `fernix check` against the development server: on every case of the
// exchange tests it fails where FernixSend fails (the opening, the ENQ read,
// the exchange), or passes where FernixSend returns 0, and it writes nothing.
// Each case makes a fresh PKI, so no session of an earlier case is resumed.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <openssl/ssl.h>

#include "cli/check_run.hpp"
#include "fernix.h"
#include "support/exchange_fixture.hpp"
#include "support/file_rights.hpp"
#include "support/key_forms.hpp"
#include "support/pem_blocks.hpp"
#include "transaction/exchange_outcomes.hpp"

namespace fernix::test {
namespace {

using cli::check::Report;
using cli::check::Verdict;
using devtools::Behaviour;
using devtools::Resumption;
using devtools::ServerOptions;

const char kLocal[] = "127.0.0.1";

std::set<std::string> Listing(const std::filesystem::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
        names.insert(entry.path().lexically_relative(dir).string());
    return names;
}

// Where FernixSend stopped, from its result and last log line: the same
// names as check's failing step, or "" for a reply.
std::set<std::string> FernixSendStops(std::int32_t result, const std::vector<LogLine>& log) {
    const std::string last = log.empty() ? "" : log.back().text;
    if (result == 0) {
        for (const LogLine& line : log)
            if (line.tag.rfind("RECV DATA ", 0) == 0 && !ReplyFramed(line.text)) return {"exchange"};
        return {""};
    }
    if (result == -5) return {"address"};
    if (result == -1 && last == "Unable to read certificate file.") return {"server2.pem"};
    if (result == -1 && last == "Unable to read key file.") return {"server2.pem"};
    if (result == -1 && last == "Unable to connect server.") return {"address", "connect"};
    if (result == -1 && last == "Unable to connect SSL.") return {"trust anchors", "handshake", "server name"};
    if (result == -3 && last == "ENQ Recv error.") return {"enq"};
    if ((result == -2 || result == -3) && (last == "SSLWrite error" || last == "SSLRead error")) return {"exchange"};
    return {"unexpected result " + std::to_string(result) + ", " + last};
}

std::string FailedStep(const Report& report) { return report.Failed() ? report.steps().back().name : ""; }

struct AgreementCase {
    const char* name;
    std::function<void(ServerOptions&)> server;  // null: nothing listens
    std::function<void(TempDir&, const devtools::TestPki&)> files;
    std::string address;
    std::uint32_t port_high_bits;
    const char* check_step;  // where check must stop; "" for a pass
    const char* cause;       // in the failing step's message
    bool short_deadline = false;  // steps end after kShortStepTimeout, not 15 s
};

class CheckTest : public ExchangeFixture {};

// A fresh RSA private key, PKCS#8 PEM.
std::string RsaKeyPem() {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", std::size_t{2048});
    BIO* out = BIO_new(BIO_s_mem());
    std::string text;
    if (key != nullptr && out != nullptr && PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr) == 1) {
        char* bytes = nullptr;
        const long size = BIO_get_mem_data(out, &bytes);
        text.assign(bytes, static_cast<std::size_t>(size));
    }
    BIO_free(out);
    EVP_PKEY_free(key);
    return text;
}

// server2.pem with the issuing CA's client certificate and key, but not
// the issuing CA's certificate.
void WithoutIssuingCa(TempDir& dir, const devtools::TestPki& pki) {
    const std::vector<std::string> blocks = PemBlocks(dir.Read(pki.chain_client_identity));
    ASSERT_EQ(blocks.size(), 3u);
    dir.Write("server2.pem", blocks[0] + blocks[2]);
}

TEST_F(CheckTest, FailsWhereFernixSendFailsAndNamesTheCause) {
    auto none = [](ServerOptions&) {};
    auto behave = [](Behaviour b) { return [b](ServerOptions& o) { o.behaviour = b; }; };
    auto identity = [](std::string (*pick)(const devtools::TestPki&)) {
        return [pick](TempDir& d, const devtools::TestPki& p) { d.Write("server2.pem", d.Read(pick(p))); };
    };
    const std::vector<AgreementCase> cases = {
        {"good set-up", none, nullptr, kLocal, 0, "", ""},
        {"address with blanks and agreeing zeros", none, nullptr, "127.000.0.1   ", 0, "", ""},
        {"port above 65535", none, nullptr, kLocal, 0x00010000u, "", ""},
        {"server that aborts resumed connections", [](ServerOptions& o) { o.resumption = Resumption::kAbortResumed; },
         nullptr, kLocal, 0, "", ""},
        {"address of 16 characters, octal and decimal differ", none, nullptr, "127.000.000.0010", 0, "address",
         "address rule"},
        {"address of 17 characters", none, nullptr, "127.000.000.00001", 0, "address", "longer than 16"},
        {"no server2.pem", none, [](TempDir& d, const devtools::TestPki&) { std::filesystem::remove(d.File("server2.pem")); },
         kLocal, 0, "server2.pem", "no server2.pem"},
        {"certificate without its key", none, identity([](const devtools::TestPki& p) { return p.client_cert_only; }),
         kLocal, 0, "server2.pem", "not its private key"},
        {"key of another certificate", none,
         [](TempDir& d, const devtools::TestPki& p) {
             d.Write("server2.pem", d.Read(p.client_cert_only) + d.Read(p.server_key));
         },
         kLocal, 0, "server2.pem", "belongs to another certificate"},
        {"EC certificate with an RSA key", none,
         [](TempDir& d, const devtools::TestPki& p) { d.Write("server2.pem", d.Read(p.client_cert_only) + RsaKeyPem()); },
         kLocal, 0, "server2.pem", "key in server2.pem (RSA) is of another type than the certificate's (EC)"},
        {"client certificate from the issuing CA with that CA's", none,
         identity([](const devtools::TestPki& p) { return p.chain_client_identity; }), kLocal, 0, "", ""},
        {"client certificate from the issuing CA without that CA's", none, WithoutIssuingCa, kLocal, 0, "enq",
         "issued by CN=fernix development issuing CA,O=fernix development, which server2.pem does not hold"},
        {"TLS 1.2, client certificate from the issuing CA without that CA's",
         [](ServerOptions& o) { o.tls12_only = true; }, WithoutIssuingCa, kLocal, 0, "handshake",
         "no issuer in the chain is among them"},
        {"nothing listening", nullptr, nullptr, kLocal, 0, "connect", "nothing listens"},
        {"untrusted server", [this](ServerOptions& o) { o.certificate_file = pki_.other_ca_server_cert; }, nullptr,
         kLocal, 0, "handshake", "unable to get local issuer certificate"},
        {"server certificate without the address",
         [this](ServerOptions& o) { o.certificate_file = pki_.no_ip_server_cert; }, nullptr, kLocal, 0, "server name",
         "does not name 127.0.0.1"},
        {"server certificate naming the address in its only CN",
         [this](ServerOptions& o) { o.certificate_file = pki_.cn_only_server_cert; }, nullptr, kLocal, 0, "", ""},
        {"server certificate with the address as CN but another in subjectAltName",
         [this](ServerOptions& o) { o.certificate_file = pki_.san_mismatch_server_cert; }, nullptr, kLocal, 0,
         "server name", "does not name 127.0.0.1"},
        {"no ca.pem: the system's store knows no development CA", none,
         [](TempDir& d, const devtools::TestPki&) { std::filesystem::remove(d.File("ca.pem")); }, kLocal, 0,
         "handshake", "the system's store"},
        {"a ca.pem that is there but cannot be opened", none,
         [](TempDir& d, const devtools::TestPki&) {
             std::filesystem::remove(d.File("ca.pem"));
             // A dangling link; without links (Wine), a directory, which
             // Windows cannot open as a file.
             if (SymlinksUnavailable() == nullptr) {
                 std::filesystem::create_symlink("missing.pem", d.File("ca.pem"));
             } else {
                 std::filesystem::create_directory(d.File("ca.pem"));
             }
         },
         kLocal, 0, "trust anchors", "cannot be read"},
        {"encrypted private key", none,
         [](TempDir& d, const devtools::TestPki& p) {
             d.Write("server2.pem", IdentityWithKey(d.Read(p.client_cert_only), d.Read(p.client_identity),
                                                    KeyForm::kEncryptedPkcs8));
         },
         kLocal, 0, "server2.pem", "is encrypted"},
        {"a ca.pem that does not load", none, [](TempDir& d, const devtools::TestPki&) { d.Write("ca.pem", "not PEM\n"); },
         kLocal, 0, "trust anchors", "no certificate that loads"},
        {"plain bytes instead of TLS", behave(Behaviour::kPlainBytes), nullptr, kLocal, 0, "handshake",
         "does not speak TLS"},
        {"expired client certificate", none,
         identity([](const devtools::TestPki& p) { return p.expired_client_identity; }), kLocal, 0, "enq",
         "certificate expired"},
        {"server requiring a client certificate the client lacks",
         [this](ServerOptions& o) { o.client_ca_file = pki_.other_ca_cert; }, nullptr, kLocal, 0, "enq",
         "unknown CA"},
        {"TLS 1.2 server refusing the client certificate in the handshake",
         [this](ServerOptions& o) {
             o.tls12_only = true;
             o.client_ca_file = pki_.other_ca_cert;
         },
         nullptr, kLocal, 0, "handshake", "unknown CA"},
        {"ENQ of 300 bytes: the rest is not the reply", [](ServerOptions& o) { o.enq_length = 300; }, nullptr, kLocal,
         0, "", ""},
        {"ENQ of 15 bytes", [](ServerOptions& o) { o.enq_length = 15; }, nullptr, kLocal, 0, "enq", "15 bytes"},
        {"ENQ message trickled past its deadline",
         [](ServerOptions& o) {
             o.behaviour = Behaviour::kTrickleEnq;
             o.trickle_interval_ms = kShortTrickleMs;
             o.enq_length = 1000;
         },
         nullptr, kLocal, 0, "enq", "no ENQ message within 1 s", true},
        {"closed after the request", behave(Behaviour::kCloseAfterRequest), nullptr, kLocal, 0, "exchange",
         "closed the connection after the request without a reply"},
        {"reply under another key", [](ServerOptions& o) { o.reply_under_other_key = true; }, nullptr, kLocal, 0,
         "exchange", "does not decrypt to 0x02 ... 0x03: the server encrypts with another key or cipher"},
    };
    for (const AgreementCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all("log");
        std::filesystem::remove_all(dir_.File("ca.pem"));  // a case may leave a link or a directory there
        pki_ = devtools::WriteTestPki(dir_.path().string());
        std::uint16_t target = UnusedPort();
        if (c.server) target = StartServer(c.server).port();
        if (c.files) c.files(dir_, pki_);  // after the server has loaded its files
        const auto port = static_cast<std::int32_t>(c.port_high_bits | target);
        std::optional<ShortStepDeadline> short_deadline;
        if (c.short_deadline) short_deadline.emplace();

        const std::set<std::string> before = Listing(dir_.path());
        cli::check::CheckOptions options;
        options.address = c.address;
        options.port = port;
        options.exchange_text = "request";
        const Report report = cli::check::RunCheck(options);
        EXPECT_EQ(Listing(dir_.path()), before) << "check wrote a file";
        EXPECT_EQ(FailedStep(report), c.check_step);
        if (report.Failed()) {
            EXPECT_NE(report.steps().back().message.find(c.cause), std::string::npos) << report.steps().back().message;
        }
        EXPECT_EQ(report.ExitStatus(), report.Failed() ? 1 : 0);
        if (!report.Failed()) {  // the server echoes the request
            ASSERT_NE(report.Find("reply"), nullptr);
            EXPECT_EQ(std::get<cli::check::Bytes>(*report.Find("reply")).bytes, "request");
            EXPECT_TRUE(std::get<bool>(*report.Find("reply_decrypted")));
        }

        // Without the exchange check stops at the same step, unless that
        // step is the exchange.
        options.exchange_text.reset();
        const Report quiet = cli::check::RunCheck(options);
        EXPECT_EQ(FailedStep(quiet), std::string(c.check_step) == "exchange" ? "" : c.check_step);

        char reply[257] = {};
        const std::int32_t result = FernixSend(c.address.c_str(), port, "request", reply);
        const std::set<std::string> stops = FernixSendStops(result, ReadLogLines());
        EXPECT_EQ(stops.count(FailedStep(report)), 1u)
            << "FernixSend stopped at " << *stops.begin() << ", check at '" << FailedStep(report) << "'";
        server_.reset();
    }
}

// The chain check shows is the one the library sends, and it tells
// whether any issuer in it is among the CAs the server asks for.
TEST_F(CheckTest, ShowsTheChainItSendsAndWhetherTheServerAsksForItsIssuers) {
    struct Case {
        const char* name;
        std::function<void(TempDir&, const devtools::TestPki&)> files;
        std::vector<std::string> subjects;  // of the certificates sent, in order
        bool issuer_requested;
    };
    const std::string client = "CN=fernix development client,O=fernix development";
    const std::string issuing_ca = "CN=fernix development issuing CA,O=fernix development";
    const std::string root = "CN=fernix development CA,O=fernix development";
    const std::vector<Case> cases = {
        // No chain in server2.pem: OpenSSL sends the path it finds in ca.pem.
        {"from the root", nullptr, {client, root}, true},
        {"from the issuing CA, with its certificate",
         [](TempDir& d, const devtools::TestPki& p) { d.Write("server2.pem", d.Read(p.chain_client_identity)); },
         {client, issuing_ca}, true},
        {"from the issuing CA, without its certificate", WithoutIssuingCa, {client}, false},
    };
    StartServer();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.files) c.files(dir_, pki_);
        cli::check::CheckOptions options;
        options.address = kLocal;
        options.port = port();
        options.probe_resumption = false;
        const Report report = cli::check::RunCheck(options);
        ASSERT_NE(report.Find("client_chain"), nullptr);
        const auto& chain = std::get<std::vector<std::string>>(*report.Find("client_chain"));
        ASSERT_EQ(chain.size(), c.subjects.size());
        for (std::size_t i = 0; i < chain.size(); ++i) EXPECT_EQ(chain[i].rfind(c.subjects[i] + ", issued by ", 0), 0u) << chain[i];
        ASSERT_NE(report.Find("client_chain_issuer_requested"), nullptr);
        EXPECT_EQ(std::get<bool>(*report.Find("client_chain_issuer_requested")), c.issuer_requested);
    }
}

// Without --exchange the server sees no request, and check still waits for
// the ENQ message (or the alert before it) as FernixSend would.
TEST_F(CheckTest, StopsBeforeTheRequestWithoutAnExchange) {
    StartServer();
    cli::check::CheckOptions options;
    options.address = kLocal;
    options.port = port();
    const Report report = cli::check::RunCheck(options);
    EXPECT_FALSE(report.Failed()) << report.steps().back().message;
    EXPECT_EQ(report.steps().back().name, "resumption");
    EXPECT_EQ(std::get<std::string>(*report.Find("resumption")), "resumed");
    EXPECT_EQ(std::get<std::int64_t>(*report.Find("enq_length")), 17);
    EXPECT_EQ(report.Find("reply"), nullptr);
    server().Stop();
    EXPECT_TRUE(server().Exchanges().empty()) << "a request reached the server";
    EXPECT_EQ(server().ConnectionCount(), 2u);  // the check and the resumption probe
}

// What the resumption probe says of each kind of server.
TEST_F(CheckTest, TellsWhetherTheServerResumesSessions) {
    const std::vector<std::pair<Resumption, const char*>> cases = {
        {Resumption::kTickets, "resumed"},
        {Resumption::kServerCache, "resumed"},
        {Resumption::kOff, "not offered"},
        {Resumption::kRejectTickets, "declined"},
        {Resumption::kAbortResumed, "failed"},
        {Resumption::kCloseResumed, "aborted"},
    };
    for (const auto& [mode, expected] : cases) {
        SCOPED_TRACE(expected);
        StartServer([mode = mode](ServerOptions& o) { o.resumption = mode; });
        cli::check::CheckOptions options;
        options.address = kLocal;
        options.port = port();
        const Report report = cli::check::RunCheck(options);
        EXPECT_FALSE(report.Failed()) << report.steps().back().message;
        ASSERT_NE(report.Find("resumption"), nullptr);
        EXPECT_EQ(std::get<std::string>(*report.Find("resumption")), expected);
        const bool warned = report.steps().back().verdict == Verdict::kWarn;
        EXPECT_EQ(warned, std::string(expected) == "failed" || std::string(expected) == "aborted");
        server_.reset();
    }
}

// A self-signed client identity with the given validity (seconds from now)
// and extended key usage, written as server2.pem.
void WriteIdentity(long valid_from, long valid_until, const char* extended_usage) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    ASSERT_TRUE(key != nullptr && cert != nullptr);
    X509_set_version(cert, X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), valid_from);
    X509_gmtime_adj(X509_getm_notAfter(cert), valid_until);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("client"), -1, -1, 0);
    X509_set_issuer_name(cert, X509_get_subject_name(cert));
    X509_set_pubkey(cert, key);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* usage = X509V3_EXT_conf_nid(nullptr, &context, NID_ext_key_usage, extended_usage);
    ASSERT_NE(usage, nullptr);
    X509_add_ext(cert, usage, -1);
    X509_EXTENSION_free(usage);
    ASSERT_GT(X509_sign(cert, key, EVP_sha256()), 0);
    BIO* out = BIO_new_file("server2.pem", "wb");
    ASSERT_NE(out, nullptr);
    PEM_write_bio_X509(out, cert);
    PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
    BIO_free(out);
    X509_free(cert);
    EVP_PKEY_free(key);
}

// The client certificate's dates and uses: warnings, never failures (the
// library loads such a certificate; a server may still accept it).
TEST_F(CheckTest, WarnsOfClientCertificateDatesAndUses) {
    constexpr long kDay = 24 * 3600;
    struct Case {
        const char* name;
        long valid_from, valid_until;
        const char* extended_usage;
        const char* step;
        Verdict verdict;
        const char* says;
    };
    const std::vector<Case> cases = {
        {"31 days left", -3600, 31 * kDay, "clientAuth", "validity", Verdict::kOk, "valid until"},
        {"29 days left", -3600, 29 * kDay, "clientAuth", "validity", Verdict::kWarn, "expires in"},
        {"expired an hour ago", -2 * kDay, -3600, "clientAuth", "validity", Verdict::kWarn, "expired on"},
        {"valid from tomorrow", kDay, 60 * kDay, "clientAuth", "validity", Verdict::kWarn, "not valid before"},
        {"server use only", -3600, 60 * kDay, "serverAuth", "client use", Verdict::kWarn,
         "does not allow client authentication"},
        {"client use", -3600, 60 * kDay, "serverAuth,clientAuth", "client use", Verdict::kOk, "allows"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteIdentity(c.valid_from, c.valid_until, c.extended_usage);
        Report report;
        SSL_CTX* context = cli::check::CheckFiles(report);
        ASSERT_NE(context, nullptr) << report.steps().back().message;
        SSL_CTX_free(context);
        const cli::check::Step* step = nullptr;
        for (const auto& s : report.steps())
            if (s.name == c.step) step = &s;
        ASSERT_NE(step, nullptr);
        EXPECT_EQ(step->verdict, c.verdict) << step->message;
        EXPECT_NE(step->message.find(c.says), std::string::npos) << step->message;
    }
}

}  // namespace
}  // namespace fernix::test
