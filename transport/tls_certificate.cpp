#include "transport/tls_certificate.h"

#include <array>
#include <fstream>
#include <memory>
#include <sstream>

#include <asio/ip/host_name.hpp>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "platform/private_file.h"
#include "transport/openssl_text.h"
#include "transport/direct.h"

namespace quillonex {
namespace {

// OpenSSL objects, each owned by one unique_ptr.
struct OpenSslFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
  void operator()(X509* certificate) const { X509_free(certificate); }
  void operator()(BIO* bio) const { BIO_free(bio); }
  void operator()(X509_EXTENSION* extension) const { X509_EXTENSION_free(extension); }
  void operator()(BIGNUM* number) const { BN_free(number); }
};
template <class T>
using Owned = std::unique_ptr<T, OpenSslFree>;

std::string openssl_error(std::string_view what) {
  const unsigned long code = ERR_get_error();
  std::array<char, 256> text{};
  if (code != 0) ERR_error_string_n(code, text.data(), text.size());
  ERR_clear_error();
  return std::string(what) + (code != 0 ? std::string(": ") + text.data() : std::string());
}

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

Result<std::string, std::string> certificate_pem(X509* certificate) {
  Owned<BIO> bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), certificate) != 1) return unexpected(openssl_error("PEM of certificate"));
  return bio_text(bio.get());
}

Result<std::string, std::string> key_pem(EVP_PKEY* key) {
  Owned<BIO> bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return unexpected(openssl_error("PEM of key"));
  }
  return bio_text(bio.get());
}

Result<TlsIdentity, std::string> identity_of(X509* certificate, EVP_PKEY* key) {
  TlsIdentity identity;
  auto cert_text = certificate_pem(certificate);
  if (!cert_text) return unexpected(cert_text.error());
  auto key_text = key_pem(key);
  if (!key_text) return unexpected(key_text.error());
  identity.certificate_pem = std::move(*cert_text);
  identity.private_key_pem = std::move(*key_text);

  identity.fingerprint_sha256 = certificate_fingerprint(certificate);
  if (identity.fingerprint_sha256.empty()) return unexpected(openssl_error("certificate fingerprint"));
  // The whole SubjectPublicKeyInfo in DER, as browsers hash it (not only the key's bits).
  unsigned char* spki_bytes = nullptr;
  const int spki_size = i2d_PUBKEY(key, &spki_bytes);
  const std::unique_ptr<unsigned char, decltype([](unsigned char* bytes) { OPENSSL_free(bytes); })> spki(spki_bytes);
  if (spki_size <= 0) return unexpected(openssl_error("public key"));
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(spki.get(), static_cast<std::size_t>(spki_size), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
    return unexpected(openssl_error("public key digest"));
  }
  identity.spki_sha256_base64 = base64_text(std::span(digest).first(length));
  return identity;
}

bool add_extension(X509* certificate, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  Owned<X509_EXTENSION> extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()));
  return extension && X509_add_ext(certificate, extension.get(), -1) == 1;
}

std::string subject_alt_names(const CertificateNames& names) {
  std::string text;
  for (const auto& address : names.ip_addresses) text += (text.empty() ? "IP:" : ",IP:") + address;
  for (const auto& name : names.dns_names) text += (text.empty() ? "DNS:" : ",DNS:") + name;
  return text;
}

bool set_time(ASN1_TIME* field, std::chrono::system_clock::time_point when) {
  return ASN1_TIME_set(field, std::chrono::system_clock::to_time_t(when)) != nullptr;
}

// Whether `certificate` names every one of `names` and lives past `until`.
bool still_fits(X509* certificate, const CertificateNames& names, std::chrono::system_clock::time_point until) {
  time_t limit = std::chrono::system_clock::to_time_t(until);
  if (X509_cmp_time(X509_get0_notAfter(certificate), &limit) <= 0) return false;
  for (const auto& address : names.ip_addresses) {
    if (X509_check_ip_asc(certificate, address.c_str(), 0) != 1) return false;
  }
  for (const auto& name : names.dns_names) {
    if (X509_check_host(certificate, name.data(), name.size(), X509_CHECK_FLAG_NO_WILDCARDS, nullptr) != 1) {
      return false;
    }
  }
  return true;
}

std::optional<std::string> read_whole(const std::filesystem::path& file) {
  std::ifstream input(file, std::ios::binary);
  if (!input) return std::nullopt;
  std::ostringstream text;
  text << input.rdbuf();
  return text.str();
}

// The stored identity, when the file holds a certificate and its own key.
std::optional<TlsIdentity> read_stored(const std::filesystem::path& file, const CertificateNames& names,
                                       std::chrono::system_clock::time_point now) {
  const auto text = read_whole(file);
  if (!text) return std::nullopt;
  Owned<BIO> bio(BIO_new_mem_buf(text->data(), static_cast<int>(text->size())));
  Owned<X509> certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  Owned<EVP_PKEY> key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  ERR_clear_error();
  if (!certificate || !key || X509_check_private_key(certificate.get(), key.get()) != 1) return std::nullopt;
  if (!still_fits(certificate.get(), names, now + kCertificateRenewal)) return std::nullopt;
  auto identity = identity_of(certificate.get(), key.get());
  if (!identity) return std::nullopt;
  return std::move(*identity);
}

}  // namespace

Result<TlsIdentity, std::string> make_certificate(const CertificateNames& names,
                                                  std::chrono::system_clock::time_point now) {
  Owned<EVP_PKEY> key(EVP_EC_gen("P-256"));
  if (!key) return unexpected(openssl_error("key generation"));
  Owned<X509> certificate(X509_new());
  if (!certificate) return unexpected(openssl_error("certificate"));

  // A random 127-bit serial: browsers refuse two certificates of one issuer
  // and serial that differ, and every new one here is its own issuer.
  std::array<unsigned char, 16> serial_bytes{};
  if (RAND_bytes(serial_bytes.data(), serial_bytes.size()) != 1) return unexpected(openssl_error("serial"));
  serial_bytes[0] &= 0x7f;
  Owned<BIGNUM> serial(BN_bin2bn(serial_bytes.data(), serial_bytes.size(), nullptr));
  const std::string common_name = "Harbinova " + (names.dns_names.empty() ? std::string("receiver") : names.dns_names[0]);
  X509_NAME* subject = X509_get_subject_name(certificate.get());
  const bool filled =
      X509_set_version(certificate.get(), 2) == 1 && serial &&
      BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate.get())) != nullptr &&
      set_time(X509_getm_notBefore(certificate.get()), now - std::chrono::hours(1)) &&
      set_time(X509_getm_notAfter(certificate.get()), now + kCertificateLifetime) &&
      X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0) == 1 &&
      X509_set_issuer_name(certificate.get(), subject) == 1 && X509_set_pubkey(certificate.get(), key.get()) == 1 &&
      add_extension(certificate.get(), NID_basic_constraints, "critical,CA:FALSE") &&
      add_extension(certificate.get(), NID_key_usage, "critical,digitalSignature") &&
      add_extension(certificate.get(), NID_ext_key_usage, "serverAuth") &&
      add_extension(certificate.get(), NID_subject_alt_name, subject_alt_names(names)) &&
      X509_sign(certificate.get(), key.get(), EVP_sha256()) > 0;
  if (!filled) return unexpected(openssl_error("certificate fields"));
  return identity_of(certificate.get(), key.get());
}

Result<TlsIdentity, std::string> load_or_make_certificate(const std::filesystem::path& file,
                                                          const CertificateNames& names,
                                                          std::chrono::system_clock::time_point now, bool* made) {
  if (made) *made = false;
  if (auto stored = read_stored(file, names, now)) return std::move(*stored);
  auto identity = make_certificate(names, now);
  if (!identity) return identity;
  std::error_code folder_error;
  std::filesystem::create_directories(file.parent_path(), folder_error);
  if (folder_error) {
    return unexpected("cannot create " + file.parent_path().string() + ": " + folder_error.message());
  }
  auto written = platform::write_private_file(file, identity->certificate_pem + identity->private_key_pem);
  if (!written) return unexpected(std::move(written).error());
  if (made) *made = true;
  return identity;
}

CertificateNames this_pc_certificate_names() {
  CertificateNames names;
  if (auto lan = local_lan_ip()) names.ip_addresses.push_back(*lan);
  names.ip_addresses.push_back("127.0.0.1");
  asio::error_code error;
  const std::string host = asio::ip::host_name(error);
  // A name a certificate can carry (letters, digits, dots, hyphens); any other is left out.
  const bool dns_name = !host.empty() && host.find_first_not_of("abcdefghijklmnopqrstuvwxyz"
                                                                "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-") == std::string::npos;
  if (!error && dns_name && host != "localhost") names.dns_names.push_back(host);
  names.dns_names.push_back("localhost");
  return names;
}

}  // namespace quillonex
