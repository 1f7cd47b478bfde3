#pragma once
#include <string>
#include <vector>

// A throw-away certificate authority and a server certificate signed by it, written as PEM files
// into a fresh temporary folder (removed by the destructor). Used to run the Bridge stand-in over
// TLS so that the program's client is tested with peer and host verification on.
//
//   TestCerts certs;                       // CA + certificate for 127.0.0.1 and localhost
//   certs.caFile()   -> the CA bundle a client must trust (the "FichierCA" setting)
//   certs.certFile() -> the server certificate (PEM)
//   certs.keyFile()  -> the server private key (PEM, unencrypted)
//
// Each instance has its own CA, so a client that trusts another instance's CA (or only the
// system store) refuses this server.
//
// The names default to "127.0.0.1" and "localhost"; an entry that reads as an IPv4 address goes in
// as an IP subject alternative name, any other as a DNS name. Passing other names (say
// {"wrong.example"}) gives a certificate that a client checking the host name must refuse.
// Throws std::runtime_error when the files cannot be made.
class TestCerts {
public:
    explicit TestCerts(std::vector<std::string> names = {"127.0.0.1", "localhost"});
    ~TestCerts();
    TestCerts(const TestCerts&) = delete;
    TestCerts& operator=(const TestCerts&) = delete;

    const std::string& folder() const { return folder_; }
    const std::string& caFile() const { return caFile_; }
    const std::string& certFile() const { return certFile_; }
    const std::string& keyFile() const { return keyFile_; }

private:
    std::string folder_;
    std::string caFile_;
    std::string certFile_;
    std::string keyFile_;
};
