// The openssl command's own TLS server as an outside PED for the handshake path: it listens on an
// address and port of the test's, completes the handshake with the certificate it is given, prints
// what the library sent, and sends the bytes the test wrote to its input as the answer.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Runs the openssl command with args in folder and waits for it; true when it ended with 0.
bool RunOpenssl(const std::vector<std::string>& args, const std::string& folder, std::string& output);

// Makes, in folder, a root (root.pem), a PED certificate signed by it (ped.pem, ped.key) and a rogue
// root (rogue.pem) that signed nothing.
bool MakeTestCertificates(const std::string& folder, std::string& error);

class OutsideTlsServer {
public:
    OutsideTlsServer() = default;
    ~OutsideTlsServer();
    OutsideTlsServer(const OutsideTlsServer&) = delete;
    OutsideTlsServer& operator=(const OutsideTlsServer&) = delete;

    // Starts `openssl s_server` on address:port for one connection and waits until it listens;
    // answer goes out once a client has completed the handshake.
    bool Start(const std::string& address, unsigned port, const std::string& certificate, const std::string& key,
               const std::string& answer, std::string& error);
    // Everything the server printed so far (after it ended: all of it).
    std::string Output();
    // Waits for the server to end (at most a minute, then it is stopped).
    void Finish();

private:
    void ReadAvailable(int timeoutMs);

    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    std::string m_output;
};
