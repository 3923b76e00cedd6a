// The browser phone's server certificate: self-signed ECDSA P-256, naming
// the PC's LAN addresses and host name, made on first use and kept in the
// user's configuration folder so a phone's browser, once told to trust it,
// keeps trusting it. It is remade when it nears its end (30 days before) or
// no longer names the PC's current address or name.
//
// The file holds the certificate and its private key (PEM) and is readable
// by the user only. Plain functions, any thread (they block on the file
// system briefly; the session calls them once per server start).
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"

namespace quillonex {

inline constexpr std::chrono::days kCertificateLifetime{365};
inline constexpr std::chrono::days kCertificateRenewal{30};  // remade when fewer days than this remain
inline constexpr char kCertificateFileName[] = "browser-phone-certificate.pem";

// What the certificate must name.
struct CertificateNames {
  std::vector<std::string> ip_addresses;  // dotted IPv4 or IPv6 text
  std::vector<std::string> dns_names;
};

struct TlsIdentity {
  std::string certificate_pem;
  std::string private_key_pem;
  // SHA-256 of the certificate, "AB:CD:..." (32 pairs), as browsers show it.
  std::string fingerprint_sha256;
  // SHA-256 of the public key (SubjectPublicKeyInfo), base64: what Chromium's
  // --ignore-certificate-errors-spki-list takes.
  std::string spki_sha256_base64;
};

// A new certificate valid from `now` (less an hour for clocks behind ours)
// for kCertificateLifetime.
Result<TlsIdentity, std::string> make_certificate(const CertificateNames& names,
                                                  std::chrono::system_clock::time_point now);

// The identity stored in `file` when it is whole, names every one of
// `names` and has at least kCertificateRenewal left at `now`; otherwise a
// new one, written to `file` (its folder created as needed). `made` tells
// which happened.
Result<TlsIdentity, std::string> load_or_make_certificate(const std::filesystem::path& file,
                                                          const CertificateNames& names,
                                                          std::chrono::system_clock::time_point now,
                                                          bool* made = nullptr);

// The names of this PC: its LAN address (when known), loopback, its host
// name and "localhost".
CertificateNames this_pc_certificate_names();

}  // namespace quillonex
