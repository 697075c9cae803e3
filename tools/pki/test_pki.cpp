#include "pki/test_pki.hpp"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace fernix::devtools {

namespace {

// One deleter for several OpenSSL types: the overload is picked by the pointer's type, and each
// calls the free function that belongs to it.
struct Free {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    void operator()(X509* cert) const { X509_free(cert); }
    void operator()(X509_EXTENSION* extension) const { X509_EXTENSION_free(extension); }
    void operator()(BIGNUM* number) const { BN_free(number); }
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Key = std::unique_ptr<EVP_PKEY, Free>;
using Cert = std::unique_ptr<X509, Free>;

// OpenSSL's reason goes with the message: "cannot generate an EC key" alone
// does not tell a missing entropy source from an unknown curve.
void Check(bool ok, const char* what) {
    if (ok) return;
    std::string message = std::string("test PKI: ") + what;
    // ERR_peek_error gives the oldest queued error; with no known reason the string is null and
    // the message goes without one. Clearing the queue keeps this failure's reason from turning up
    // in the message of a later one.
    if (const char* reason = ERR_reason_error_string(ERR_peek_error())) message += std::string(" (") + reason + ")";
    ERR_clear_error();
    throw std::runtime_error(message);
}

Key NewKey(KeyAlgorithm algorithm) {
    if (algorithm == KeyAlgorithm::kRsa2048) {
        Key key(EVP_RSA_gen(2048));
        Check(key != nullptr, "cannot generate an RSA key");
        return key;
    }
    Key key(EVP_EC_gen("P-256"));
    Check(key != nullptr, "cannot generate an EC key");
    return key;
}

// Adds one extension in openssl.cnf's notation, issuer and subject known.
void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    // No configuration database is attached, so value must be complete in itself and cannot refer
    // to a section of a configuration file.
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    std::unique_ptr<X509_EXTENSION, Free> extension(
        X509V3_EXT_conf_nid(nullptr, &context, nid, value));
    // X509_add_ext stores a copy, so extension still frees its own object; -1 appends after the
    // extensions already there.
    Check(extension != nullptr && X509_add_ext(cert, extension.get(), -1) == 1,
          "cannot add an extension");
}

// Serials are drawn at random, so certificates of one CA differ without a counter kept anywhere.
void SetRandomSerial(X509* cert) {
    unsigned char bytes[16];
    Check(RAND_bytes(bytes, sizeof bytes) == 1, "no random bytes");
    // The first byte is the most significant one; clearing its top bit turns 0xC3 into 0x43 and
    // leaves 127 random bits.
    bytes[0] &= 0x7F;  // positive
    std::unique_ptr<BIGNUM, Free> serial(BN_bin2bn(bytes, sizeof bytes, nullptr));
    // Writes into the integer that the certificate already owns, so there is nothing to hand over
    // or free.
    Check(serial != nullptr && BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert)) != nullptr,
          "cannot set the serial number");
}

struct Profile {
    std::vector<std::string> common_names;  // bytes as they are, a zero byte included
    bool ca;
    int path_length = 0;  // CA only: how many CAs may stand below it
    const char* extended_usage;    // leaf only
    std::string subject_alt_name;  // leaf only; empty for none
    long valid_from = -3600;         // seconds from now
    long valid_until = 365L * 24 * 3600;
};

// Signs with issuer_key; issuer null makes the certificate self-signed.
Cert Issue(const Profile& profile, EVP_PKEY* subject_key, X509* issuer, EVP_PKEY* issuer_key) {
    Cert cert(X509_new());
    Check(cert != nullptr, "out of memory");
    X509_set_version(cert.get(), X509_VERSION_3);
    SetRandomSerial(cert.get());
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), profile.valid_from);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), profile.valid_until);

    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("fernix development"), -1, -1, 0);
    for (const std::string& common_name : profile.common_names)
        Check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                         reinterpret_cast<const unsigned char*>(common_name.data()),
                                         static_cast<int>(common_name.size()), -1, 0) == 1,
              "cannot add a common name");
    X509* signer = issuer != nullptr ? issuer : cert.get();
    Check(X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) == 1, "cannot set the issuer");
    Check(X509_set_pubkey(cert.get(), subject_key) == 1, "cannot set the public key");

    AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    if (profile.ca) {
        const std::string constraints = "critical,CA:TRUE,pathlen:" + std::to_string(profile.path_length);
        AddExtension(cert.get(), signer, NID_basic_constraints, constraints.c_str());
        AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        AddExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
        AddExtension(cert.get(), signer, NID_ext_key_usage, profile.extended_usage);
        if (!profile.subject_alt_name.empty())
            AddExtension(cert.get(), signer, NID_subject_alt_name, profile.subject_alt_name.c_str());
    }
    Check(X509_sign(cert.get(), issuer_key, EVP_sha256()) > 0, "cannot sign");
    return cert;
}

enum class Access { kPublic, kOwnerOnly };

// A file holding a private key is made anew, empty and owner-only, before
// the key goes in: an old file's wider rights never apply to the new key.
void CreateOwnerOnly(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code error;
    // Removing a file that does not exist is no error here, so a new directory passes as well.
    fs::remove(path, error);
    // The temporary stream creates the file and is closed again at the end of the condition,
    // before the rights are changed.
    if (!error && std::ofstream(path, std::ios::binary).is_open()) {
        // Replaces whatever rights the file was created with by read and write for the owner, mode
        // 0600. Any step that fails leads to the throw below.
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, error);
        if (!error) return;
    }
    throw std::runtime_error("test PKI: cannot create the owner-only file " + path);
}

// Writes one PEM file. Each Add appends a block and returns the object, so calls chain in the
// order the blocks should have: certificate first, then key, for a client identity. The file is
// closed when the object is destroyed.
class PemFile {
public:
    explicit PemFile(const std::string& path, Access access = Access::kPublic) : path_(path) {
        if (access == Access::kOwnerOnly) CreateOwnerOnly(path);
        // "wb" empties an existing file but keeps its rights, so the owner-only file made just
        // before stays owner-only.
        bio_.reset(BIO_new_file(path.c_str(), "wb"));
        Check(bio_ != nullptr, "cannot create a file");
    }
    PemFile& Add(X509* cert) {
        Check(PEM_write_bio_X509(bio_.get(), cert) == 1, "cannot write a certificate");
        return *this;
    }
    PemFile& Add(EVP_PKEY* key) {
        // The null cipher and passphrase arguments mean that the key is written unencrypted; the
        // file's rights are what limits who can read it.
        Check(PEM_write_bio_PrivateKey(bio_.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
              "cannot write a key");
        return *this;
    }
    // A reference into the object: WriteTestPki calls this on a temporary and copies the string
    // within the same statement, before the temporary ends.
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::unique_ptr<BIO, Free> bio_;
};

}  // namespace

std::vector<std::string> TestPkiFileNames(PkiFiles files, ClientIssuer issuer) {
    std::vector<std::string> names = {"ca.pem", "server-cert.pem", "server-key.pem", "server2.pem"};
    if (issuer == ClientIssuer::kIssuingCa || files == PkiFiles::kWithTestCases) names.push_back("issuing-ca.pem");
    if (files == PkiFiles::kWithTestCases) {
        names.insert(names.end(), {"server2-chain.pem", "client-cert-only.pem", "server2-expired.pem", "other-ca.pem",
                                   "other-ca-server-cert.pem", "server-no-ip-cert.pem", "server-cn-cert.pem",
                                   "server-cn-other-cert.pem", "server-cn-zero-cert.pem", "server-cn-zeros-cert.pem",
                                   "server-two-cn-cert.pem", "server-san-mismatch-cert.pem"});
    }
    return names;
}

TestPki WriteTestPki(const std::string& dir, const std::string& server_ip, const std::string& other_ip,
                     KeyAlgorithm algorithm, PkiFiles files, ClientIssuer issuer) {
    auto in_dir = [&dir](const char* name) { return dir + "/" + name; };
    const std::string ip_name = "IP:" + server_ip;

    const Key ca_key = NewKey(algorithm);
    const Cert ca = Issue({{"fernix development CA"}, true, 1, nullptr, {}}, ca_key.get(), nullptr, ca_key.get());
    const Key issuing_ca_key = NewKey(algorithm);
    const Cert issuing_ca = Issue({{"fernix development issuing CA"}, true, 0, nullptr, {}}, issuing_ca_key.get(),
                                  ca.get(), ca_key.get());
    const Key other_ca_key = NewKey(algorithm);
    const Cert other_ca =
        Issue({{"unrelated CA"}, true, 0, nullptr, {}}, other_ca_key.get(), nullptr, other_ca_key.get());

    const Key server_key = NewKey(algorithm);
    const Profile server{{"fernix development server"}, false, 0, "serverAuth", ip_name};
    const Cert server_cert = Issue(server, server_key.get(), ca.get(), ca_key.get());
    const Cert other_ca_server_cert = Issue(server, server_key.get(), other_ca.get(), other_ca_key.get());
    const Cert no_ip_server_cert = Issue({{"localhost"}, false, 0, "serverAuth", "DNS:localhost"},
                                         server_key.get(), ca.get(), ca_key.get());
    auto server_named = [&](std::vector<std::string> common_names, std::string subject_alt_name) {
        return Issue({std::move(common_names), false, 0, "serverAuth", std::move(subject_alt_name)}, server_key.get(),
                     ca.get(), ca_key.get());
    };
    std::string zero_byte = server_ip;
    zero_byte += '\0';
    zero_byte += ".example";
    // Each part widened to three digits: "127.000.000.001".
    std::string leading_zeros, part;
    std::string dotted = server_ip;
    dotted += '.';
    for (char c : dotted) {
        if (c != '.') {
            part += c;
            continue;
        }
        // Appended piece by piece: GCC 12 warns falsely on chained +.
        if (!leading_zeros.empty()) leading_zeros += '.';
        leading_zeros.append(3 - std::min<std::size_t>(part.size(), 3), '0');
        leading_zeros += part;
        part.clear();
    }
    const Cert cn_only = server_named({server_ip}, {});
    const Cert cn_other = server_named({other_ip}, {});
    const Cert cn_zero_byte = server_named({zero_byte}, {});
    const Cert cn_leading_zeros = server_named({leading_zeros}, {});
    const Cert two_cn = server_named({server_ip, other_ip}, {});
    const Cert san_mismatch = server_named({server_ip}, "IP:" + other_ip);

    const Key client_key = NewKey(algorithm);
    const Profile client{{"fernix development client"}, false, 0, "clientAuth", {}};
    const Cert client_cert = Issue(client, client_key.get(), ca.get(), ca_key.get());
    const Cert chain_client_cert = Issue(client, client_key.get(), issuing_ca.get(), issuing_ca_key.get());
    const Cert expired_client_cert = Issue({{"fernix development client"}, false, 0, "clientAuth", {}, -2L * 24 * 3600, -3600},
                                           client_key.get(), ca.get(), ca_key.get());

    TestPki pki;
    pki.ca_cert = PemFile(in_dir("ca.pem")).Add(ca.get()).path();
    pki.server_cert = PemFile(in_dir("server-cert.pem")).Add(server_cert.get()).path();
    pki.server_key = PemFile(in_dir("server-key.pem"), Access::kOwnerOnly).Add(server_key.get()).path();
    auto chain_identity = [&](const char* name) {
        return PemFile(in_dir(name), Access::kOwnerOnly).Add(chain_client_cert.get()).Add(issuing_ca.get()).Add(client_key.get()).path();
    };
    pki.client_identity = issuer == ClientIssuer::kIssuingCa
                              ? chain_identity("server2.pem")
                              : PemFile(in_dir("server2.pem"), Access::kOwnerOnly).Add(client_cert.get()).Add(client_key.get()).path();
    if (issuer == ClientIssuer::kIssuingCa || files == PkiFiles::kWithTestCases)
        pki.issuing_ca_cert = PemFile(in_dir("issuing-ca.pem")).Add(issuing_ca.get()).path();
    if (files == PkiFiles::kDeployment) return pki;
    pki.chain_client_identity = chain_identity("server2-chain.pem");
    pki.client_cert_only = PemFile(in_dir("client-cert-only.pem")).Add(client_cert.get()).path();
    pki.expired_client_identity =
        PemFile(in_dir("server2-expired.pem"), Access::kOwnerOnly).Add(expired_client_cert.get()).Add(client_key.get()).path();
    pki.other_ca_cert = PemFile(in_dir("other-ca.pem")).Add(other_ca.get()).path();
    pki.other_ca_server_cert = PemFile(in_dir("other-ca-server-cert.pem")).Add(other_ca_server_cert.get()).path();
    pki.no_ip_server_cert = PemFile(in_dir("server-no-ip-cert.pem")).Add(no_ip_server_cert.get()).path();
    pki.cn_only_server_cert = PemFile(in_dir("server-cn-cert.pem")).Add(cn_only.get()).path();
    pki.cn_other_address_server_cert = PemFile(in_dir("server-cn-other-cert.pem")).Add(cn_other.get()).path();
    pki.cn_zero_byte_server_cert = PemFile(in_dir("server-cn-zero-cert.pem")).Add(cn_zero_byte.get()).path();
    pki.cn_leading_zeros_server_cert = PemFile(in_dir("server-cn-zeros-cert.pem")).Add(cn_leading_zeros.get()).path();
    pki.two_cn_server_cert = PemFile(in_dir("server-two-cn-cert.pem")).Add(two_cn.get()).path();
    pki.san_mismatch_server_cert = PemFile(in_dir("server-san-mismatch-cert.pem")).Add(san_mismatch.get()).path();
    return pki;
}

}  // namespace fernix::devtools
