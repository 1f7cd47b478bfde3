/*
 * Makes a self-signed P-256 CA and a server certificate it signs, written as PEM files ca.pem,
 * server.pem and server.key in a fresh temporary folder that the destructor removes. The helpers
 * throw std::runtime_error, adding OpenSSL's queued error when there is one.
 */
#include "support/TestCerts.h"

#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace {

// Deleters that let unique_ptr free OpenSSL objects on every path, including throws.
struct KeyFree { void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); } };
struct CertFree { void operator()(X509* c) const { X509_free(c); } };
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;

// ERR_get_error takes the oldest queued error; with an empty queue the message stands alone.
[[noreturn]] void fail(const std::string& what)
{
    const unsigned long e = ERR_get_error();
    char buf[256] = {0};
    if (e != 0)
        ERR_error_string_n(e, buf, sizeof buf);
    throw std::runtime_error("TestCerts: " + what + (e != 0 ? std::string(" (") + buf + ")" : std::string()));
}

KeyPtr newKey()
{
    KeyPtr k(EVP_EC_gen("P-256"));
    if (!k)
        fail("key generation failed");
    return k;
}

// The issuer is needed for the authority key identifier; for the CA it is the CA itself.
// X509_add_ext keeps its own copy, so the extension is freed here.
void addExtension(X509* cert, X509* issuer, int nid, const std::string& value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (ext == nullptr)
        fail("extension " + value);
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// Version value 2 means an X.509 v3 certificate, needed for extensions. The 8 random serial bytes
// have their top bit cleared so the serial is positive. Validity runs from one hour back to seven
// days ahead. A null issuer makes the certificate self-issued. The result is not signed yet.
CertPtr newCert(EVP_PKEY* key, const std::string& commonName, X509* issuerCert)
{
    CertPtr cert(X509_new());
    if (!cert)
        fail("X509_new");
    X509_set_version(cert.get(), 2);
    unsigned char serial[8];
    RAND_bytes(serial, sizeof serial);
    serial[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Clarvel tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    X509_set_issuer_name(cert.get(), issuerCert != nullptr ? X509_get_subject_name(issuerCert) : name);
    X509_set_pubkey(cert.get(), key);
    return cert;
}

void sign(X509* cert, EVP_PKEY* key)
{
    if (X509_sign(cert, key, EVP_sha256()) <= 0)
        fail("signature");
}

void writeKey(const std::string& path, EVP_PKEY* key)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        throw std::runtime_error("TestCerts: cannot write " + path);
    const int ok = PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
    if (ok != 1)
        fail("writing " + path);
}

void writeCert(const std::string& path, X509* cert)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        throw std::runtime_error("TestCerts: cannot write " + path);
    const int ok = PEM_write_X509(f, cert);
    std::fclose(f);
    if (ok != 1)
        fail("writing " + path);
}

// Only dotted IPv4 counts; any other name goes into the certificate as DNS.
bool isIpv4(const std::string& s)
{
    in_addr a;
    return inet_pton(AF_INET, s.c_str(), &a) == 1;
}

} // namespace

TestCerts::TestCerts(std::vector<std::string> names)
{
    // mkdtemp replaces the XXXXXX in place, which is why tmpl is read back afterwards.
    std::string tmpl = (std::filesystem::temp_directory_path() / "clarvel-certs-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr)
        throw std::runtime_error("TestCerts: cannot create a temporary folder");
    folder_ = tmpl;
    caFile_ = folder_ + "/ca.pem";
    certFile_ = folder_ + "/server.pem";
    keyFile_ = folder_ + "/server.key";

    try {
        KeyPtr caKey = newKey();
        CertPtr ca = newCert(caKey.get(), "Clarvel test CA", nullptr);
        addExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
        addExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
        addExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
        sign(ca.get(), caKey.get());

        KeyPtr key = newKey();
        // The common name is the first name, or "localhost" when none is given; with no names the
        // certificate has no subject alternative name.
        const std::string cn = names.empty() ? std::string("localhost") : names.front();
        CertPtr cert = newCert(key.get(), cn, ca.get());
        addExtension(cert.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert.get(), ca.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
        addExtension(cert.get(), ca.get(), NID_ext_key_usage, "serverAuth");
        addExtension(cert.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
        std::string san;
        for (const std::string& n : names) {
            if (!san.empty())
                san += ",";
            san += (isIpv4(n) ? "IP:" : "DNS:") + n;
        }
        if (!san.empty())
            addExtension(cert.get(), ca.get(), NID_subject_alt_name, san);
        sign(cert.get(), caKey.get());

        writeCert(caFile_, ca.get());
        writeCert(certFile_, cert.get());
        writeKey(keyFile_, key.get());
    } catch (...) {
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
        throw;
    }
}

TestCerts::~TestCerts()
{
    // The error_code overload keeps removal failures from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
}
