// The server's own TLS certificate: made once into a folder, then reused, so that clients can
// trust exactly this certificate.
#pragma once
#include <string>

namespace kds {

struct CertificatePaths {
  std::string cert;
  std::string key;
};

// Returns <dir>/cert.pem and <dir>/key.pem, creating a self-signed certificate for 127.0.0.1 and
// localhost (and the folder) when either file is missing or the certificate has run out.
// Throws std::runtime_error on failure.
CertificatePaths ensure_certificate(const std::string &dir);

} // namespace kds
