#include "kernel/ace/ace_crypto.h"

// OpenSSL's libcrypto: it probes the processor with cpuid alone, so loading the library
// changes no signal disposition of the host (a Java VM checks its own handlers).
#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_exception.h"

namespace {

// Bytes wiped when they go: keys, plaintexts and their paddings.
struct Secret {
  std::vector<unsigned char> bytes;
  Secret() = default;
  explicit Secret(size_t size) : bytes(size) {}
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret() {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
  }
  unsigned char* data() { return bytes.data(); }
  const unsigned char* data() const { return bytes.data(); }
  size_t size() const { return bytes.size(); }
};

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
struct ContextFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using Context = std::unique_ptr<EVP_PKEY_CTX, ContextFree>;

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error("AceCrypto: " + what);
}

[[noreturn]] void throw_io(const std::string& what, const char* path, int error) {
  fail(what + " " + path + ": " + std::strerror(error));
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Hexadecimal text to bytes: characters that are no hexadecimal digit (a line end, spaces)
// are passed over, and a lone last digit is dropped, as the stored files were always read.
void decode_hex(const char* text, size_t length, Secret* out) {
  out->bytes.reserve(length / 2);
  int high = -1;
  for (size_t i = 0; i < length; ++i) {
    int v = hex_value(text[i]);
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      out->bytes.push_back(static_cast<unsigned char>(high << 4 | v));
      high = -1;
    }
  }
}

void decode_text(const char* hex, Secret* der) {
  if (!hex) throw std::invalid_argument("AceCrypto: no key text");
  decode_hex(hex, std::strlen(hex), der);
}

// Key files are short: one larger than this is no key file of ours.
constexpr off_t kMaxKeyFile = 1 << 20;

void decode_file(const char* path, Secret* der) {
  if (!path) throw std::invalid_argument("AceCrypto: no key file");
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw_io("cannot open key file", path, errno);
  Secret text;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size > kMaxKeyFile) {
    int error = errno;
    ::close(fd);
    if (st.st_size > kMaxKeyFile) fail(std::string("key file too large: ") + path);
    throw_io("cannot read key file", path, error);
  }
  text.bytes.resize(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::read(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error = errno;
      ::close(fd);
      throw_io("cannot read key file", path, error);
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  decode_hex(reinterpret_cast<const char*>(text.data()), done, der);
}

// The DER of an X.509 SubjectPublicKeyInfo (RSA only).
Key public_key(const Secret& der) {
  const unsigned char* at = der.data();
  Key key(d2i_PUBKEY(nullptr, &at, static_cast<long>(der.size())));
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) fail("not an RSA public key");
  return key;
}

// The DER of a PKCS #8 PrivateKeyInfo (RSA only).
Key private_key(const Secret& der) {
  const unsigned char* at = der.data();
  Key key(d2i_AutoPrivateKey(nullptr, &at, static_cast<long>(der.size())));
  if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) fail("not an RSA private key");
  return key;
}

char* attach_hex(const unsigned char* data, size_t size, AceAttach* arena) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text(2 * size, '0');
  for (size_t i = 0; i < size; ++i) {
    text[2 * i] = kDigits[data[i] >> 4];
    text[2 * i + 1] = kDigits[data[i] & 15];
  }
  return arena->attach(text.data(), static_cast<int64_t>(text.size()));
}

Context context(EVP_PKEY* key) {
  Context ctx(EVP_PKEY_CTX_new(key, nullptr));
  if (!ctx) throw std::bad_alloc();
  return ctx;
}

size_t modulus_bytes(EVP_PKEY* key) {
  int size = EVP_PKEY_get_size(key);
  if (size <= 0) fail("no modulus");
  return static_cast<size_t>(size);
}

// SHA-1 and its MGF1 mask, for the deterministic padding.
constexpr size_t kHash = 20;

void sha1(const unsigned char* data, size_t size, unsigned char* out) {
  unsigned int length = 0;
  if (!EVP_Digest(data, size, out, &length, EVP_sha1(), nullptr) || length != kHash)
    fail("SHA-1 failed");
}

// XORs MGF1-SHA-1 of `seed` into `target`.
void mask(unsigned char* target, size_t target_size, const unsigned char* seed, size_t seed_size) {
  Secret block(seed_size + 4);
  std::memcpy(block.data(), seed, seed_size);
  unsigned char digest[kHash];
  for (uint32_t counter = 0, done = 0; done < target_size; ++counter) {
    block.data()[seed_size] = static_cast<unsigned char>(counter >> 24);
    block.data()[seed_size + 1] = static_cast<unsigned char>(counter >> 16);
    block.data()[seed_size + 2] = static_cast<unsigned char>(counter >> 8);
    block.data()[seed_size + 3] = static_cast<unsigned char>(counter);
    sha1(block.data(), block.size(), digest);
    for (size_t i = 0; i < kHash && done < target_size; ++i) target[done++] ^= digest[i];
  }
  OPENSSL_cleanse(digest, sizeof digest);
}

// The fixed-seed generator of the deterministic padding: a Park-Miller generator (Schrage's
// step, multiplier 48271), each byte the XOR of the state's four bytes, its difference taken
// in 32 unsigned bits. It is the generator the stored fixed ciphertexts were made with, wrap
// and all, so they stay comparable.
void fixed_seed_bytes(unsigned char* out, size_t size) {
  constexpr uint32_t m = 2147483647, q = 44488, a = 48271, r = 3399;
  uint32_t seed = AceCrypto::kFixedSeed;
  for (size_t i = 0; i < size; ++i) {
    const uint32_t hi = seed / q, lo = seed % q;
    const int64_t test = static_cast<int64_t>(uint32_t{a * lo - r * hi});
    seed = static_cast<uint32_t>(test > 0 ? test : test + m);
    out[i] = static_cast<unsigned char>((seed ^ (seed >> 8) ^ (seed >> 16) ^ (seed >> 24)) & 0xFF);
  }
}

// RSAES-OAEP (SHA-1, MGF1, empty label) with the padding's seed from the fixed generator.
char* encrypt_fixed(EVP_PKEY* key, const char* plaintext, AceAttach* arena) {
  const char* text = plaintext ? plaintext : "";
  size_t length = std::strlen(text);
  size_t k = modulus_bytes(key);
  if (k < 2 * kHash + 2 || length > k - 2 * kHash - 2) fail("text too long for the key");
  Secret em(k);
  unsigned char* seed = em.data() + 1;
  unsigned char* db = seed + kHash;
  size_t db_size = k - kHash - 1;
  sha1(nullptr, 0, db);  // the hash of the empty label
  db[db_size - length - 1] = 0x01;
  std::memcpy(db + db_size - length, text, length);
  fixed_seed_bytes(seed, kHash);
  mask(db, db_size, seed, kHash);
  mask(seed, kHash, db, db_size);
  Context ctx = context(key);
  size_t out_size = k;
  std::vector<unsigned char> cipher(k);
  if (EVP_PKEY_encrypt_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) <= 0 ||
      EVP_PKEY_encrypt(ctx.get(), cipher.data(), &out_size, em.data(), em.size()) <= 0 ||
      out_size != k)
    fail("encryption failed");
  return attach_hex(cipher.data(), out_size, arena);
}

Context oaep(EVP_PKEY* key, bool encrypt) {
  Context ctx = context(key);
  if ((encrypt ? EVP_PKEY_encrypt_init(ctx.get()) : EVP_PKEY_decrypt_init(ctx.get())) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) <= 0 ||
      EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha1()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha1()) <= 0)
    fail("no RSA-OAEP for the key");
  return ctx;
}

// Randomised RSAES-OAEP: the padding's seed from the system's generator.
char* encrypt_with(EVP_PKEY* key, const char* plaintext, AceAttach* arena) {
  const char* text = plaintext ? plaintext : "";
  size_t length = std::strlen(text);
  size_t k = modulus_bytes(key);
  // The modulus bytes less 42: longer texts are refused before any work.
  if (k < 2 * kHash + 2 || length > k - 2 * kHash - 2) fail("text too long for the key");
  Context ctx = oaep(key, true);
  size_t out_size = k;
  std::vector<unsigned char> cipher(k);
  if (EVP_PKEY_encrypt(ctx.get(), cipher.data(), &out_size,
                       reinterpret_cast<const unsigned char*>(text), length) <= 0)
    fail("encryption failed");
  return attach_hex(cipher.data(), out_size, arena);
}

char* decrypt_with(EVP_PKEY* key, const char* ciphertext, AceAttach* arena) {
  Secret cipher;
  const char* text = ciphertext ? ciphertext : "";
  decode_hex(text, std::strlen(text), &cipher);
  size_t k = modulus_bytes(key);
  if (cipher.size() != k) fail("ciphertext length does not match the key");
  Context ctx = oaep(key, false);
  Secret plain(k);
  size_t length = plain.size();
  if (EVP_PKEY_decrypt(ctx.get(), plain.data(), &length, cipher.data(), cipher.size()) <= 0)
    fail("invalid ciphertext");
  size_t shown = strnlen(reinterpret_cast<const char*>(plain.data()), length);
  return arena->attach(reinterpret_cast<const char*>(plain.data()), static_cast<int64_t>(shown));
}

// Writes all of `text` to a new descriptor; closes it. Throws on a short write.
void write_all(int fd, const std::string& text, const char* path) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int error = errno;
      ::close(fd);
      throw_io("cannot write key file", path, error);
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) throw_io("cannot close key file", path, errno);
}

std::string to_hex_text(const unsigned char* data, int size) {
  if (size <= 0) fail("cannot encode the key");
  AceAttach arena;
  std::string text = attach_hex(data, static_cast<size_t>(size), &arena);
  return text;
}

// Upper-case hexadecimal of the public key's SubjectPublicKeyInfo.
std::string public_text(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  int size = i2d_PUBKEY(key, &der);
  std::string text;
  try {
    text = to_hex_text(der, size);
  } catch (...) {
    OPENSSL_free(der);
    throw;
  }
  OPENSSL_free(der);
  return text;
}

// The same for the private key's PKCS #8 PrivateKeyInfo; the DER is wiped.
std::string private_text(EVP_PKEY* key) {
  PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
  if (!info) fail("cannot encode the private key");
  unsigned char* der = nullptr;
  int size = i2d_PKCS8_PRIV_KEY_INFO(info, &der);
  PKCS8_PRIV_KEY_INFO_free(info);
  std::string text;
  try {
    text = to_hex_text(der, size);
  } catch (...) {
    if (der) OPENSSL_clear_free(der, static_cast<size_t>(size > 0 ? size : 0));
    throw;
  }
  OPENSSL_clear_free(der, static_cast<size_t>(size));
  return text;
}

void require_key_file(const char* path) {
  if (!path || !*path)
    throw AceException("No key file for stored passwords",
                       "Stored passwords are encrypted only under a key pair of their own: "
                       "name its key file (there is no built-in key pair)");
}

// Key sizes the generator takes: below, no security; above, minutes of work for one call.
constexpr int kMinBits = 1024;
constexpr int kMaxBits = 16384;

// The two files of a pair being made: until done(), whatever fails closes them and removes the
// files the call created, so that no half pair is left behind.
struct KeyFiles {
  int priv_fd = -1;
  int pub_fd = -1;
  const char* priv_path = nullptr;  // set once created by this call
  const char* pub_path = nullptr;
  void done() { priv_path = pub_path = nullptr; }
  ~KeyFiles() {
    if (priv_fd >= 0) ::close(priv_fd);
    if (pub_fd >= 0) ::close(pub_fd);
    if (priv_path) ::unlink(priv_path);
    if (pub_path) ::unlink(pub_path);
  }
};

}  // namespace

int AceCrypto::generate_keys(const char* private_key_file, const char* public_key_file, int bits) {
  if (!private_key_file || !public_key_file) throw std::invalid_argument("AceCrypto: no key file");
  if (std::strcmp(private_key_file, public_key_file) == 0)
    throw std::invalid_argument("AceCrypto: the two key files must differ");
  if (bits < kMinBits || bits > kMaxBits)
    throw std::invalid_argument("AceCrypto: a key has " + std::to_string(kMinBits) + " to " +
                                std::to_string(kMaxBits) + " bits, not " + std::to_string(bits));
  // Both files are opened before the pair is made, so that a refused file (an existing private
  // key, a missing folder) fails at once rather than after seconds, or minutes, of generation.
  // The private key is readable by its owner only, and never replaces an existing file.
  KeyFiles files;
  files.priv_fd =
      ::open(private_key_file, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (files.priv_fd < 0) throw_io("cannot create private key file", private_key_file, errno);
  files.priv_path = private_key_file;
  // An existing public key file keeps its contents until the pair is there to replace them.
  files.pub_fd = ::open(public_key_file, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (files.pub_fd >= 0) {
    files.pub_path = public_key_file;
  } else if (errno == EEXIST) {
    files.pub_fd = ::open(public_key_file, O_WRONLY | O_CLOEXEC);
  }
  if (files.pub_fd < 0) throw_io("cannot create public key file", public_key_file, errno);
  struct stat priv_st {
  }, pub_st{};
  if (::fstat(files.priv_fd, &priv_st) == 0 && ::fstat(files.pub_fd, &pub_st) == 0 &&
      priv_st.st_dev == pub_st.st_dev && priv_st.st_ino == pub_st.st_ino)
    throw std::invalid_argument("AceCrypto: the two key files must differ");

  Context ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr));
  if (!ctx) throw std::bad_alloc();
  // The public exponent 17, as every stored key pair has it.
  std::unique_ptr<BIGNUM, void (*)(BIGNUM*)> exponent(BN_new(), BN_free);
  EVP_PKEY* made = nullptr;
  if (!exponent || !BN_set_word(exponent.get(), 17) || EVP_PKEY_keygen_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), bits) <= 0 ||
      EVP_PKEY_CTX_set1_rsa_keygen_pubexp(ctx.get(), exponent.get()) <= 0 ||
      EVP_PKEY_keygen(ctx.get(), &made) <= 0)
    fail("key generation failed");
  Key key(made);
  std::string priv_text = private_text(key.get());
  std::string pub_text = public_text(key.get());
  try {
    write_all(std::exchange(files.priv_fd, -1), priv_text, private_key_file);
    OPENSSL_cleanse(priv_text.data(), priv_text.size());
    if (::ftruncate(files.pub_fd, 0) != 0)
      throw_io("cannot write key file", public_key_file, errno);
    write_all(std::exchange(files.pub_fd, -1), pub_text, public_key_file);
  } catch (...) {
    OPENSSL_cleanse(priv_text.data(), priv_text.size());
    throw;
  }
  files.done();
  return 0;
}

char* AceCrypto::encrypt(const char* public_key_text, const char* plaintext, AceAttach* arena) {
  Secret der;
  decode_text(public_key_text, &der);
  return encrypt_with(public_key(der).get(), plaintext, arena);
}

char* AceCrypto::decrypt(const char* private_key_text, const char* ciphertext, AceAttach* arena) {
  Secret der;
  decode_text(private_key_text, &der);
  return decrypt_with(private_key(der).get(), ciphertext, arena);
}

char* AceCrypto::encrypt_keyfile(const char* public_key_file, const char* plaintext,
                                 AceAttach* arena) {
  Secret der;
  decode_file(public_key_file, &der);
  return encrypt_with(public_key(der).get(), plaintext, arena);
}

char* AceCrypto::decrypt_keyfile(const char* private_key_file, const char* ciphertext,
                                 AceAttach* arena) {
  Secret der;
  decode_file(private_key_file, &der);
  return decrypt_with(private_key(der).get(), ciphertext, arena);
}

char* AceCrypto::encrypt_no_random(const char* public_key_text, const char* plaintext,
                                   AceAttach* arena) {
  Secret der;
  decode_text(public_key_text, &der);
  return encrypt_fixed(public_key(der).get(), plaintext, arena);
}

char* AceCrypto::decrypt_no_random(const char* private_key_text, const char* ciphertext,
                                   AceAttach* arena) {
  Secret der;
  decode_text(private_key_text, &der);
  Key key = private_key(der);
  size_t expected = 2 * modulus_bytes(key.get());
  size_t actual = ciphertext ? std::strlen(ciphertext) : 0;
  if (actual != expected)
    throw AceException("Wrong hash length",
                       "Expected a hash length of %zu bytes but actually have %zu bytes", expected,
                       actual);
  return decrypt_with(key.get(), ciphertext, arena);
}

char* AceCrypto::encrypt_password(const char* public_key_file, const char* plaintext,
                                  AceAttach* arena) {
  require_key_file(public_key_file);
  return encrypt_keyfile(public_key_file, plaintext, arena);
}

char* AceCrypto::decrypt_password(const char* private_key_file, const char* ciphertext,
                                  AceAttach* arena) {
  require_key_file(private_key_file);
  return decrypt_keyfile(private_key_file, ciphertext, arena);
}

int AceCrypto::validate_public_key(const char* key_file) {
  try {
    Secret der;
    decode_file(key_file, &der);
    public_key(der);
    return 1;
  } catch (const std::exception&) {
    return 0;
  }
}

int AceCrypto::validate_private_key(const char* key_file) {
  try {
    Secret der;
    decode_file(key_file, &der);
    private_key(der);
    return 1;
  } catch (const std::exception&) {
    return 0;
  }
}

void AceCrypto::wipe(char* plaintext) {
  if (plaintext) OPENSSL_cleanse(plaintext, std::strlen(plaintext));
}
