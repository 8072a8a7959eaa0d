/*
 * Keeps a self-signed TLS certificate and its private key in one folder. A pair that is present
 * and not about to expire is returned as it stands; otherwise a new P-256 key is generated, a
 * certificate is built and signed with it, and both are written as PEM. Keys, certificates and
 * extensions sit in owning pointers, so a throw from fail releases them. Extensions have to be
 * added before signing, because the signature covers them.
 */
#include "certificate.h"

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>

namespace kds {
namespace {

namespace fs = std::filesystem;

template <typename T, void (*F)(T *)> struct Deleter {
  void operator()(T *p) const { F(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

void fail(const std::string &what) { throw std::runtime_error("Zertifikat: " + what); }

void add_extension(X509 *cert, int nid, const char *value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The certificate is its own issuer, so it is passed as both issuer and subject.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  if (!ext || X509_add_ext(cert, ext.get(), -1) != 1) fail("Erweiterung nicht erstellt");
}

// Writes through a temporary file in the same folder, so a crash never leaves half a key.
void write_pem(const fs::path &path, mode_t mode, const std::function<int(FILE *)> &writer) {
  fs::path tmp = path;
  tmp += ".tmp";
  // Limits a newly created temporary file to 0600, so others cannot read the key before chmod
  // runs. The umask belongs to the whole process and is put back right after the open.
  mode_t old = umask(077);
  FILE *f = std::fopen(tmp.c_str(), "wb");
  umask(old);
  if (!f) fail("Datei nicht schreibbar: " + tmp.string());
  int ok = writer(f);
  // fclose writes out what is still buffered, so its failure counts as a failed write too, even
  // when writer returned 1.
  if (std::fclose(f) != 0 || ok != 1) {
    fs::remove(tmp);
    fail("Datei nicht geschrieben: " + path.string());
  }
  chmod(tmp.c_str(), mode);
  fs::rename(tmp, path);
}

// A certificate that has run out (or will within a day) is made again rather than served.
bool expires_soon(const std::string &path) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return true;
  CertPtr cert(PEM_read_X509(f, nullptr, nullptr, nullptr));
  std::fclose(f);
  if (!cert) return true;
  time_t tomorrow = time(nullptr) + 24 * 60 * 60;
  // X509_cmp_time returns 0 for a time it cannot read, so this test treats such a certificate as
  // run out as well.
  return X509_cmp_time(X509_get0_notAfter(cert.get()), &tomorrow) <= 0;
}

} // namespace

CertificatePaths ensure_certificate(const std::string &dir) {
  fs::path folder(dir);
  CertificatePaths paths{(folder / "cert.pem").string(), (folder / "key.pem").string()};
  if (fs::exists(paths.cert) && fs::exists(paths.key) && !expires_soon(paths.cert)) return paths;

  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) fail("Ordner nicht anlegbar: " + dir);
  chmod(folder.c_str(), 0700);

  KeyPtr key(EVP_EC_gen("P-256"));
  if (!key) fail("Schlüssel nicht erzeugt");

  CertPtr cert(X509_new());
  // X.509 versions count from zero: 2 means v3, which the extensions below need.
  X509_set_version(cert.get(), 2);
  // A random serial, so that a re-made certificate never collides with one a client remembers.
  BIGNUM *serial = BN_new();
  BN_rand(serial, 120, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
  BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert.get()));
  BN_free(serial);
  // Starting an hour in the past lets clients whose clocks run slightly behind accept a fresh
  // certificate. With 397 days of validity, expires_soon asks for a new one after about 396.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60 * 60);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 60L * 60 * 24 * 397);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME *name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("localhost"), -1,
                             -1, 0);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char *>("kesto-devserver"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  add_extension(cert.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(cert.get(), NID_ext_key_usage, "serverAuth");
  // The identifier is a hash of the public key, so X509_set_pubkey has to come first.
  add_extension(cert.get(), NID_subject_key_identifier, "hash");
  add_extension(cert.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0) fail("Signatur fehlgeschlagen");

  write_pem(paths.key, 0600, [&](FILE *f) {
    return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  });
  write_pem(paths.cert, 0644, [&](FILE *f) { return PEM_write_X509(f, cert.get()); });
  return paths;
}

} // namespace kds
