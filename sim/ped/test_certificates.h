// Certificates for trying TLS with the simulated PED, made with the openssl command: a root, the PED's
// certificate signed by it (for 127.0.0.1 and every other 127.0.0.x address, so that each test can
// have an address of its own), and a rogue root that signed nothing the PED shows. All keys are
// P-256; everything is PEM.
//
// In a GoogleTest fixture:
//   static void SetUpTestSuite() { s_certificates = new sim::ped::TestCertificateFolder; }
//   ... s_certificates->Files().root ...
// or MakeTestCertificates into a folder of the caller's.
#pragma once

#include <string>

namespace sim::ped {

struct TestCertificates {
    std::string folder;
    std::string root;  // the root the library trusts ("TerminalRoot.pem" of a working folder)
    std::string rootKey;
    std::string ped;  // the PED's certificate, signed by root
    std::string pedKey;
    std::string rogueRoot;  // a root that did not sign the PED's certificate
    std::string rogueKey;
};

// Makes the files in folder (which must exist): root.pem, root.key, ped.pem, ped.key, rogue-root.pem,
// rogue-root.key. False with the reason (the openssl command's output) in error.
bool MakeTestCertificates(const std::string& folder, TestCertificates& made, std::string& error);

// A fresh folder under TMPDIR (else /tmp) with the certificates in it, removed with the object. When
// making them failed, Ok() is false and Error() says why.
class TestCertificateFolder {
public:
    TestCertificateFolder();
    ~TestCertificateFolder();
    TestCertificateFolder(const TestCertificateFolder&) = delete;
    TestCertificateFolder& operator=(const TestCertificateFolder&) = delete;

    bool Ok() const { return m_error.empty(); }
    const std::string& Error() const { return m_error; }
    const TestCertificates& Files() const { return m_files; }

private:
    TestCertificates m_files;
    std::string m_error;
};

}  // namespace sim::ped
