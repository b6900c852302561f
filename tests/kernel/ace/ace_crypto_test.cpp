#include "kernel/ace/ace_crypto.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_exception.h"
#include "testing/temp_dir.h"

namespace {

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool upper_hex(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// The condition and message of the AceException `action` throws; "none" when it throws none.
std::string ace_failure(const std::function<void()>& action) {
  try {
    action();
  } catch (const AceException& e) {
    return std::string(e.cond ? e.cond : "") + ": " + (e.dyn_cond ? e.dyn_cond : "");
  }
  return "none";
}

bool throws_std(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception&) {
    return true;
  }
  return false;
}

// One key pair of a quick size, shared by the tests below.
class CryptoKeys : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    priv_file_ = dir_->file("priv.hex");
    pub_file_ = dir_->file("pub.hex");
    ASSERT_EQ(AceCrypto::generate_keys(priv_file_.c_str(), pub_file_.c_str(), 1024), 0);
    priv_ = read_text(priv_file_);
    pub_ = read_text(pub_file_);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  static TempDir* dir_;
  static std::string priv_file_, pub_file_, priv_, pub_;
  AceAttach arena;
};

TempDir* CryptoKeys::dir_ = nullptr;
std::string CryptoKeys::priv_file_, CryptoKeys::pub_file_, CryptoKeys::priv_, CryptoKeys::pub_;

TEST(AceCrypto, KeyPairOf4096Bits) {
  TempDir dir;
  std::string priv_file = dir.file("p.hex"), pub_file = dir.file("q.hex");
  ASSERT_EQ(AceCrypto::generate_keys(priv_file.c_str(), pub_file.c_str(), 4096), 0);
  std::string priv = read_text(priv_file), pub = read_text(pub_file);
  EXPECT_TRUE(upper_hex(priv));
  EXPECT_TRUE(upper_hex(pub));
  EXPECT_EQ(pub.size(), 1096u);
  AceAttach arena;
  const char* secret = "pa55 w0rd";
  char* cipher = AceCrypto::encrypt(pub.c_str(), secret, &arena);
  EXPECT_EQ(std::strlen(cipher), 1024u);
  EXPECT_TRUE(upper_hex(cipher));
  EXPECT_STREQ(AceCrypto::decrypt(priv.c_str(), cipher, &arena), secret);
  char* filed = AceCrypto::encrypt_keyfile(pub_file.c_str(), secret, &arena);
  EXPECT_STREQ(AceCrypto::decrypt_keyfile(priv_file.c_str(), filed, &arena), secret);
  char* fixed = AceCrypto::encrypt_no_random(pub.c_str(), secret, &arena);
  EXPECT_EQ(std::strlen(fixed), 1024u);
  EXPECT_STREQ(AceCrypto::decrypt_no_random(priv.c_str(), fixed, &arena), secret);
  EXPECT_EQ(AceCrypto::validate_public_key(pub_file.c_str()), 1);
  EXPECT_EQ(AceCrypto::validate_private_key(priv_file.c_str()), 1);
}

TEST_F(CryptoKeys, RandomisedAndFixedPadding) {
  const char* secret = "hello";
  char* a = AceCrypto::encrypt(pub_.c_str(), secret, &arena);
  char* b = AceCrypto::encrypt(pub_.c_str(), secret, &arena);
  EXPECT_STRNE(a, b);
  EXPECT_STREQ(AceCrypto::decrypt(priv_.c_str(), a, &arena), secret);
  EXPECT_STREQ(AceCrypto::decrypt(priv_.c_str(), b, &arena), secret);
  char* c = AceCrypto::encrypt_no_random(pub_.c_str(), secret, &arena);
  char* d = AceCrypto::encrypt_no_random(pub_.c_str(), secret, &arena);
  EXPECT_STREQ(c, d);
  EXPECT_EQ(std::strlen(c), 256u);
  // Either decryption takes either kind of ciphertext: the padding carries its own seed.
  EXPECT_STREQ(AceCrypto::decrypt(priv_.c_str(), c, &arena), secret);
  EXPECT_STREQ(AceCrypto::decrypt_no_random(priv_.c_str(), a, &arena), secret);
  // The empty text round-trips too.
  EXPECT_STREQ(
      AceCrypto::decrypt(priv_.c_str(), AceCrypto::encrypt(pub_.c_str(), "", &arena), &arena), "");
}

TEST_F(CryptoKeys, WrongHashLength) {
  char* cipher = AceCrypto::encrypt_no_random(pub_.c_str(), "x", &arena);
  std::string shorter(cipher, 255), longer = std::string(cipher) + "0";
  struct Case {
    const char* text;
    size_t length;
  };
  const Case cases[] = {{shorter.c_str(), 255}, {longer.c_str(), 257}, {"", 0}, {nullptr, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(ace_failure([&] { AceCrypto::decrypt_no_random(priv_.c_str(), c.text, &arena); }),
              "Wrong hash length: Expected a hash length of 256 bytes but actually have " +
                  std::to_string(c.length) + " bytes");
  }
}

TEST_F(CryptoKeys, FailuresOfTheCryptographyAreThrown) {
  char* cipher = AceCrypto::encrypt(pub_.c_str(), "secret", &arena);
  std::string tampered = cipher;
  tampered[10] = tampered[10] == 'A' ? 'B' : 'A';
  TempDir other;
  std::string other_priv = other.file("p"), other_pub = other.file("q");
  AceCrypto::generate_keys(other_priv.c_str(), other_pub.c_str(), 1024);
  std::string longest(1024 / 8 - 42, 'x');
  struct Case {
    const char* what;
    std::function<void()> action;
  };
  const Case cases[] = {
      {"tampered ciphertext", [&] { AceCrypto::decrypt(priv_.c_str(), tampered.c_str(), &arena); }},
      {"other key", [&] { AceCrypto::decrypt_keyfile(other_priv.c_str(), cipher, &arena); }},
      {"short ciphertext", [&] { AceCrypto::decrypt(priv_.c_str(), "ABCD", &arena); }},
      {"text too long", [&] { AceCrypto::encrypt(pub_.c_str(), (longest + "x").c_str(), &arena); }},
      {"public key as private", [&] { AceCrypto::decrypt(pub_.c_str(), cipher, &arena); }},
      {"not hexadecimal key", [&] { AceCrypto::encrypt("NOT A KEY", "x", &arena); }},
      {"missing key file",
       [&] { AceCrypto::encrypt_keyfile(other.file("none").c_str(), "x", &arena); }},
  };
  for (const Case& c : cases) EXPECT_TRUE(throws_std(c.action)) << c.what;
  // The longest text the key allows still goes through.
  EXPECT_EQ(AceCrypto::decrypt(priv_.c_str(),
                               AceCrypto::encrypt(pub_.c_str(), longest.c_str(), &arena), &arena),
            longest);
}

TEST_F(CryptoKeys, ValidateKeyFiles) {
  std::string garbage = dir_->file("garbage.hex");
  std::ofstream(garbage) << "00FF00";
  struct Case {
    std::string file;
    int as_public, as_private;
  };
  const Case cases[] = {
      {pub_file_, 1, 0}, {priv_file_, 0, 1}, {dir_->file("missing.hex"), 0, 0}, {garbage, 0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(AceCrypto::validate_public_key(c.file.c_str()), c.as_public) << c.file;
    EXPECT_EQ(AceCrypto::validate_private_key(c.file.c_str()), c.as_private) << c.file;
  }
  EXPECT_TRUE(upper_hex(priv_));
  EXPECT_EQ(priv_.find('\n'), std::string::npos);
}

TEST_F(CryptoKeys, PrivateKeyFileIsOwnersOnlyAndNeverOverwritten) {
  struct stat st {};
  ASSERT_EQ(::stat(priv_file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string pub2 = dir_->file("pub2.hex");
  EXPECT_TRUE(
      throws_std([&] { AceCrypto::generate_keys(priv_file_.c_str(), pub2.c_str(), 1024); }));
  EXPECT_EQ(read_text(priv_file_), priv_);
  EXPECT_EQ(AceCrypto::validate_public_key(pub2.c_str()), 0);  // nothing half-written
  // A public key file that cannot be created leaves no private key behind.
  std::string lone = dir_->file("lone.hex");
  EXPECT_TRUE(throws_std(
      [&] { AceCrypto::generate_keys(lone.c_str(), dir_->file("no/such/dir").c_str(), 1024); }));
  EXPECT_NE(::stat(lone.c_str(), &st), 0);
}

TEST_F(CryptoKeys, StoredPasswordsNeedAKeyFile) {
  for (const char* none : {static_cast<const char*>(nullptr), ""}) {
    EXPECT_EQ(ace_failure([&] {
                (void)AceCrypto::encrypt_password(none, "pw", &arena);
              }).rfind("No key file for stored passwords", 0),
              0u);
    EXPECT_EQ(ace_failure([&] {
                AceCrypto::decrypt_password(none, "00", &arena);
              }).rfind("No key file for stored passwords", 0),
              0u);
  }
  char* a = AceCrypto::encrypt_password(pub_file_.c_str(), "pw", &arena);
  char* b = AceCrypto::encrypt_password(pub_file_.c_str(), "pw", &arena);
  EXPECT_STRNE(a, b);  // randomised: equal passwords are not visible as equal
  char* plain = AceCrypto::decrypt_password(priv_file_.c_str(), a, &arena);
  EXPECT_STREQ(plain, "pw");
  AceCrypto::wipe(plain);
  EXPECT_EQ(plain[0], 0);
  EXPECT_EQ(plain[1], 0);
}

}  // namespace
