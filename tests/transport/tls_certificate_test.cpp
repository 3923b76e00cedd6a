#include "transport/tls_certificate.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "platform/private_file.h"

namespace quillonex {
namespace {

using namespace std::chrono_literals;

// A folder of the test's own, removed afterwards.
struct ScratchFolder {
  std::filesystem::path path;
  ScratchFolder() {
    path = std::filesystem::temp_directory_path() /
           ("certificate_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(path);
  }
  ~ScratchFolder() { std::filesystem::remove_all(path); }
};

const CertificateNames kNames{.ip_addresses = {"192.168.1.20", "127.0.0.1"}, .dns_names = {"desk", "localhost"}};
const auto kNow = std::chrono::system_clock::now();

TEST(TlsCertificate, IsKeptAcrossStartsInAFileOnlyTheUserReads) {
  ScratchFolder scratch;
  const auto file = scratch.path / "config" / kCertificateFileName;  // the folder does not exist yet
  bool made = false;
  auto first = load_or_make_certificate(file, kNames, kNow, &made);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_TRUE(made);
  EXPECT_TRUE(platform::check_private_file(file.string()).has_value());
  EXPECT_TRUE(std::regex_match(first->fingerprint_sha256, std::regex("([0-9A-F]{2}:){31}[0-9A-F]{2}")));
  EXPECT_EQ(first->spki_sha256_base64.size(), 44u);  // 32 bytes in base64

  // The next start (a day later) finds it: the same certificate, so a
  // browser that trusted it once keeps trusting it.
  auto second = load_or_make_certificate(file, kNames, kNow + 24h, &made);
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_FALSE(made);
  EXPECT_EQ(second->fingerprint_sha256, first->fingerprint_sha256);
  EXPECT_EQ(second->private_key_pem, first->private_key_pem);
}

TEST(TlsCertificate, IsRemadeWhenItNoLongerFits) {
  struct Case {
    const char* why;
    CertificateNames names;
    std::chrono::system_clock::time_point now;
  };
  const Case cases[] = {
      {"the PC has another LAN address", {.ip_addresses = {"10.0.0.7", "127.0.0.1"}, .dns_names = {"desk"}}, kNow},
      {"the PC has another name", {.ip_addresses = {"192.168.1.20"}, .dns_names = {"laptop"}}, kNow},
      {"fewer than 30 days left", kNames, kNow + kCertificateLifetime - kCertificateRenewal + 24h},
      {"expired", kNames, kNow + kCertificateLifetime + 24h},
  };
  for (const Case& c : cases) {
    ScratchFolder scratch;
    const auto file = scratch.path / kCertificateFileName;
    auto first = load_or_make_certificate(file, kNames, kNow);
    ASSERT_TRUE(first.has_value()) << first.error();
    bool made = false;
    auto again = load_or_make_certificate(file, c.names, c.now, &made);
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_TRUE(made) << c.why;
    EXPECT_NE(again->fingerprint_sha256, first->fingerprint_sha256) << c.why;
    // ...and the new one is what the file holds now.
    auto stored = load_or_make_certificate(file, c.names, c.now, &made);
    EXPECT_FALSE(made) << c.why;
    EXPECT_EQ(stored->fingerprint_sha256, again->fingerprint_sha256) << c.why;
  }
}

TEST(TlsCertificate, ADamagedFileIsReplaced) {
  ScratchFolder scratch;
  std::filesystem::create_directories(scratch.path);
  const auto file = scratch.path / kCertificateFileName;
  auto other = make_certificate(kNames, kNow);
  auto mine = make_certificate(kNames, kNow);
  ASSERT_TRUE(other && mine);
  const std::string contents[] = {
      "not a certificate",
      mine->certificate_pem,                           // no key
      mine->certificate_pem + other->private_key_pem,  // someone else's key
  };
  for (const std::string& text : contents) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    bool made = false;
    auto identity = load_or_make_certificate(file, kNames, kNow, &made);
    ASSERT_TRUE(identity.has_value()) << identity.error();
    EXPECT_TRUE(made);
  }
}

}  // namespace
}  // namespace quillonex
