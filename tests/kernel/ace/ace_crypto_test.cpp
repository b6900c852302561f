/*
 * Takes AceCrypto through key generation, encryption and decryption: generate_keys writes a pair
 * as hexadecimal text files, the public key turns text into hexadecimal ciphertext, and the
 * private key turns it back. Keys are passed as text or as file paths, and results are made with
 * the AceAttach handed in. Padding is random or built from a fixed seed, and only the second kind
 * gives equal ciphertexts for equal texts. The CryptoKeys tests share one 1024-bit pair to stay
 * quick. Other tests cover stored keys and ciphertexts and key sizes that must be refused.
 */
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

// Binary mode and stream-buffer iterators keep each byte, white space and line ends included, so a
// stray line end in a key file would be seen.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool upper_hex(const std::string& text) {
  // The loop finds nothing wrong in an empty text, so without this line an empty key file would
  // pass as hexadecimal.
  if (text.empty()) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// The condition and message of the AceException `action` throws; "none" when it throws none.
std::string ace_failure(const std::function<void()>& action) {
  // Null parts of the exception are replaced by empty text, because a std::string cannot be built
  // from a null pointer. Exceptions of other types pass through and fail the calling test.
  try {
    action();
  } catch (const AceException& e) {
    return std::string(e.cond ? e.cond : "") + ": " + (e.dyn_cond ? e.dyn_cond : "");
  }
  return "none";
}

// For failures where only the refusal matters: any std::exception counts, whatever its message.
// Anything else thrown passes through to the test.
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
  // Runs once, before the first test of the suite, so the cost of making a key pair is paid a
  // single time. The texts are read back here for the functions that take a key rather than a
  // path.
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

  // Static because they are filled before any fixture object exists. Tests must leave the two key
  // files as they are and pick unused names for files of their own, since the folder lasts until
  // the suite ends.
  static TempDir* dir_;
  static std::string priv_file_, pub_file_, priv_, pub_;
  // Not static: each test runs on a fixture object of its own and so gets a new arena.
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
  // 1096 digits are 548 bytes: 512 for the modulus and 36 for the encoding around it and the
  // exponent.
  EXPECT_EQ(pub.size(), 1096u);
  AceAttach arena;
  const char* secret = "pa55 w0rd";
  char* cipher = AceCrypto::encrypt(pub.c_str(), secret, &arena);
  // 4096 bits are 512 bytes, written as 1024 digits; the length follows from the key and not from
  // the text.
  EXPECT_EQ(std::strlen(cipher), 1024u);
  EXPECT_TRUE(upper_hex(cipher));
  EXPECT_STREQ(AceCrypto::decrypt(priv.c_str(), cipher, &arena), secret);
  // The keyfile forms take a path where encrypt and decrypt take the key's own text.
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
  // With a fixed seed the ciphertext depends on the key and the text alone, so two calls give the
  // same digits.
  char* c = AceCrypto::encrypt_no_random(pub_.c_str(), secret, &arena);
  char* d = AceCrypto::encrypt_no_random(pub_.c_str(), secret, &arena);
  EXPECT_STREQ(c, d);
  // 1024 bits are 128 bytes, or 256 digits.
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
  // One digit fewer and one more than the 256 this key size asks for. Both strings have to outlive
  // `cases`, which keeps only pointers into them.
  std::string shorter(cipher, 255), longer = std::string(cipher) + "0";
  struct Case {
    const char* text;
    size_t length;
  };
  const Case cases[] = {{shorter.c_str(), 255}, {longer.c_str(), 257}, {"", 0}, {nullptr, 0}};
  for (const Case& c : cases) {
    // The lengths in the message count hexadecimal digits, and a null text counts as 0. The first
    // colon and space come from ace_failure, which joins the condition to its detail.
    EXPECT_EQ(ace_failure([&] { AceCrypto::decrypt_no_random(priv_.c_str(), c.text, &arena); }),
              "Wrong hash length: Expected a hash length of 256 bytes but actually have " +
                  std::to_string(c.length) + " bytes");
  }
}

TEST_F(CryptoKeys, FailuresOfTheCryptographyAreThrown) {
  char* cipher = AceCrypto::encrypt(pub_.c_str(), "secret", &arena);
  std::string tampered = cipher;
  // The digit always changes but stays hexadecimal, and the length stays the same, so neither a
  // length check nor the parsing of digits can be what refuses the text.
  tampered[10] = tampered[10] == 'A' ? 'B' : 'A';
  TempDir other;
  std::string other_priv = other.file("p"), other_pub = other.file("q");
  // A second working pair, so the \"other key\" case uses a private key that is well formed but
  // does not match the ciphertext.
  AceCrypto::generate_keys(other_priv.c_str(), other_pub.c_str(), 1024);
  // 128 - 42 = 86 characters, the longest text that goes through with this key size. The \"text
  // too long\" case adds one more to make 87.
  std::string longest(1024 / 8 - 42, 'x');
  struct Case {
    const char* what;
    // The actions capture by reference and run only in the loop below, so the strings and the
    // folder above must still be alive then.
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
  // The temporary stream is destroyed at the end of this statement, which closes the file before
  // anything reads it. The text is valid hexadecimal but not a key.
  std::ofstream(garbage) << "00FF00";
  struct Case {
    std::string file;
    int as_public, as_private;
  };
  const Case cases[] = {
      {pub_file_, 1, 0}, {priv_file_, 0, 1}, {dir_->file("missing.hex"), 0, 0}, {garbage, 0, 0}};
  // Each check accepts only its own half of the pair. A missing file or one without a key has to
  // give 0; an exception would fail the test.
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
  // The mask drops the file-type bits and keeps the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A name not used before, so the existing private key file is the only reason for the refusal.
  std::string pub2 = dir_->file("pub2.hex");
  EXPECT_TRUE(
      throws_std([&] { AceCrypto::generate_keys(priv_file_.c_str(), pub2.c_str(), 1024); }));
  EXPECT_EQ(read_text(priv_file_), priv_);
  EXPECT_EQ(AceCrypto::validate_public_key(pub2.c_str()), 0);  // nothing half-written
  // A public key file that cannot be created leaves no private key behind.
  std::string lone = dir_->file("lone.hex");
  EXPECT_TRUE(throws_std(
      [&] { AceCrypto::generate_keys(lone.c_str(), dir_->file("no/such/dir").c_str(), 1024); }));
  // stat fails for a file that does not exist, which is the wanted outcome here.
  EXPECT_NE(::stat(lone.c_str(), &st), 0);
}

// Refused files fail before the pair is made: at the largest size a refusal that came after
// the generation would take minutes. A refused call keeps an existing public key as it was
// and leaves no file of its own behind.
TEST_F(CryptoKeys, RefusedKeyFilesFailBeforeTheWork) {
  // Filled with a real key, so that a refused call which emptied, replaced or removed the file
  // would show in the comparison below.
  std::string kept = dir_->file("kept_pub.hex");
  { std::ofstream(kept) << pub_; }
  const std::string same = dir_->file("same.hex");
  // The two paths differ as text but lead to the same file, so comparing the strings would not be
  // enough to notice it.
  const std::string same_again = dir_->file("./same.hex");
  struct Case {
    std::string priv, pub;
  } cases[] = {
      {priv_file_, kept},                                       // the private key exists
      {dir_->file("new_priv.hex"), dir_->file("no/such/dir")},  // no folder for the public one
      {same, same_again},                                       // one file under two names
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(throws_std([&] { AceCrypto::generate_keys(c.priv.c_str(), c.pub.c_str(), 16384); }))
        << c.priv << " " << c.pub;
  }
  struct stat st {};
  // After the three refusals the old files still hold their old text, and none of the new names
  // exists.
  EXPECT_EQ(read_text(priv_file_), priv_);
  EXPECT_EQ(read_text(kept), pub_);
  EXPECT_NE(::stat(dir_->file("new_priv.hex").c_str(), &st), 0);
  EXPECT_NE(::stat(same.c_str(), &st), 0);
}

TEST_F(CryptoKeys, StoredPasswordsNeedAKeyFile) {
  // A null path and an empty one are both treated as having no key file.
  for (const char* none : {static_cast<const char*>(nullptr), ""}) {
    // rfind with position 0 can match only at the very start, so a result of 0 means the message
    // begins with this text.
    EXPECT_EQ(ace_failure([&] {
                (void)AceCrypto::encrypt_password(none, "pw", &arena);
              }).rfind("No key file for stored passwords", 0),
              0u);
    EXPECT_EQ(ace_failure([&] {
                // The message shows that the missing path is refused before \"00\" is looked at as
                // a ciphertext.
                AceCrypto::decrypt_password(none, "00", &arena);
              }).rfind("No key file for stored passwords", 0),
              0u);
  }
  char* a = AceCrypto::encrypt_password(pub_file_.c_str(), "pw", &arena);
  char* b = AceCrypto::encrypt_password(pub_file_.c_str(), "pw", &arena);
  EXPECT_STRNE(a, b);  // randomised: equal passwords are not visible as equal
  char* plain = AceCrypto::decrypt_password(priv_file_.c_str(), a, &arena);
  EXPECT_STREQ(plain, "pw");
  // Both characters are checked afterwards: clearing just the first would make the string look
  // empty and leave the \"w\" in memory.
  AceCrypto::wipe(plain);
  EXPECT_EQ(plain[0], 0);
  EXPECT_EQ(plain[1], 0);
}

// A key pair, a stored password and a fixed-seed ciphertext as the library wrote them before
// it moved to another cryptography library: they must stay readable and comparable.
constexpr const char* kStoredPublic =
    "30819D300D06092A864886F70D010101050003818B003081870281810097DC826947B48BAAC3BE5D4947097E"
    "7A869592F4FDF1D3514D051FCA107EF9B456C4BE0CB7B87B8C11788E4D05633D36221C71014A67BBB9A0F3B6"
    "E283AD9E08F320A344E3C9FB63E2C410B625B876DED755A0D588C660416AD2B10A92E492B222A25DF90810BC"
    "3E9D130EB9C5A438EB5C7E8FE6F3775115117CAA48AB804785020111";
// Belongs to kStoredPublic; the two must be replaced together, along with both ciphertexts below.
constexpr const char* kStoredPrivate =
    "30820274020100300D06092A864886F70D01010105000482025E3082025A0201000281810097DC826947B48B"
    "AAC3BE5D4947097E7A869592F4FDF1D3514D051FCA107EF9B456C4BE0CB7B87B8C11788E4D05633D36221C71"
    "014A67BBB9A0F3B6E283AD9E08F320A344E3C9FB63E2C410B625B876DED755A0D588C660416AD2B10A92E492"
    "B222A25DF90810BC3E9D130EB9C5A438EB5C7E8FE6F3775115117CAA48AB8047850201110281804776D3F54E"
    "EB8D0510D20DC8216DE12A99AFCCAF868FEAF9152F967D34F075820AB6F005FC1A947E2656D98DA82EB364C4"
    "C2170FAA8B2B2A2D9FDD97C57EE0F46D2E5D18C92E661635C7FBC891AEC86D21858BD02EA2458EFEF8FC93A2"
    "AB60B93AE42E03CB4AAE5C11905983E14B0092809C6D50FFBB040327EA3184F83AA051024100B930BF56B1AE"
    "0E18D4D851FF51E17F7BBB26EB02FAC20B6E91854D4AE537F579D33B667D3EC64F078A4FBEAE5BFA3B1B788C"
    "EBD3DC178329C83D2DA84CB448C3024100D1ED5E198699545BDBA2C7AC9E438D7B34F2ECB82AEB8102FB7C4B"
    "05F4006FAEB24215B3B94BBAB36D7091D32AEA9C9892A53BC6F7F26564946DD365CF4F6A170240415C7FC43E"
    "B5E6DB966A774B0DD71DEF6F3AE98894BCF4F9D901DF0B5FF5A1EEC305E7EFF809C18A30D0D9E32F857E45EE"
    "4FDAC33E9EE2FFB01597A4CFC728BD02407B7C91B4A9875ECC9F50B1B0D591260C3D439A4E375D5AF2B20CE0"
    "D6534B8CFD59CC853C8B1D7CE20424198B466BE3A50AF7C8CF64ACB41D0C045E3BE35BE40D024100945053CC"
    "12B55D941390556126216AA92F21001199541A7A8B9BB94755AA1FCF50D07CE4004FB189FAF303B2A93FEF19"
    "CC8834D12D2850A480ACC365F5DBDDA7";
// Made with random padding, so it can be checked only by decrypting it: encrypting the same
// password again gives other digits.
constexpr const char* kStoredPassword =
    "95C5FE0FD41B06C3DD1A03F82EF10A46681C7EEEC89176BC6CA6371AA57CA3089D775CA008BB865D8988F0A9"
    "89CDFE99FB0A98FA23F72D6684416AB016B6C8596D0D7F359899F23FABC68A3E9AF0A60798498D0DDBC04BE5"
    "F80E03D2F43D2AE2C33732001498AF57B421E0B7FBA045425921D31957FCB3F73523DBF4015FF250";
// Made with the fixed seed, so the test can check it in both directions, by decrypting it and by
// producing the same digits again.
constexpr const char* kStoredFixed =
    "6D21E3A234664A5320061AA126CB4DB2231566BA8BC6EB2781BA10461A27F8DD8AF8E61E9C027FE9B2A6EE01"
    "24689C6C609ABA3313D1F92C8EDBAB078F553A10B3E1148DB9B34EE3F3843964B7CDECC48758D4F4218F363B"
    "A76FFD584D51FC55773853D3DF89341A2FDE9D39A931990B8BDC41808B14961052AE5816719068E4";

TEST(AceCrypto, StoredKeysAndPasswordsStayReadable) {
  TempDir dir;
  std::string priv_file = dir.file("stored_priv.hex"), pub_file = dir.file("stored_pub.hex");
  std::ofstream(priv_file) << kStoredPrivate << "\n";  // a line end, as an editor leaves it
  std::ofstream(pub_file) << kStoredPublic;
  AceAttach arena;
  EXPECT_EQ(AceCrypto::validate_public_key(pub_file.c_str()), 1);
  EXPECT_EQ(AceCrypto::validate_private_key(priv_file.c_str()), 1);
  EXPECT_STREQ(AceCrypto::decrypt_password(priv_file.c_str(), kStoredPassword, &arena),
               "stored pa55 w0rd");
  EXPECT_STREQ(AceCrypto::decrypt(kStoredPrivate, kStoredFixed, &arena), "stored pa55 w0rd");
  // Digits must match exactly. Values stored with the fixed seed can be compared with new ones
  // only while the same key and text keep giving this result.
  EXPECT_STREQ(AceCrypto::encrypt_no_random(kStoredPublic, "stored pa55 w0rd", &arena),
               kStoredFixed);
  // A new password under the stored key reads back with the stored private key.
  char* fresh = AceCrypto::encrypt_password(pub_file.c_str(), "n3w", &arena);
  // \"n3w\" and the 16 characters of the stored password give ciphertexts of the same length,
  // because the key size alone sets it.
  EXPECT_EQ(std::strlen(fresh), std::strlen(kStoredPassword));
  EXPECT_STREQ(AceCrypto::decrypt_password(priv_file.c_str(), fresh, &arena), "n3w");
}

// New key pairs keep the stored shape: the same encodings and the same public exponent.
TEST_F(CryptoKeys, NewKeysHaveTheStoredShape) {
  // Public keys of one size are equally long, as the modulus has full width and the exponent takes
  // one byte. The private size is not compared, since the numbers in it can encode to different
  // lengths.
  EXPECT_EQ(pub_.size(), std::strlen(kStoredPublic));
  // SubjectPublicKeyInfo of rsaEncryption up to the modulus, and the exponent 17 after it.
  EXPECT_EQ(pub_.substr(0, 58), std::string(kStoredPublic).substr(0, 58));
  // An integer (02) of one byte (01) with the value 0x11, which is 17.
  EXPECT_EQ(pub_.substr(pub_.size() - 6), "020111");
  // PrivateKeyInfo: version 0 and rsaEncryption after the outer length.
  EXPECT_EQ(priv_.substr(8, 36), std::string(kStoredPrivate).substr(8, 36));
}

TEST(AceCrypto, KeySizesOutsideTheRangeAreRefused) {
  TempDir dir;
  // 1023 lies just below the size the fixture uses and 16385 just above 16384. Zero, a negative
  // number and the largest int must be refused as well.
  for (int bits : {-1, 0, 512, 1023, 16385, 2147483647}) {
    // Each size gets its own names, so a file left by one call could not be the reason the next is
    // refused.
    std::string p = dir.file("p" + std::to_string(bits)), q = dir.file("q" + std::to_string(bits));
    EXPECT_TRUE(throws_std([&] { AceCrypto::generate_keys(p.c_str(), q.c_str(), bits); })) << bits;
    struct stat st {};
    EXPECT_NE(::stat(p.c_str(), &st), 0) << bits;
  }
}

}  // namespace
