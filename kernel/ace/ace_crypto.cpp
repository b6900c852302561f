#include "kernel/ace/ace_crypto.h"

#include <cryptopp/files.h>
#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/misc.h>
#include <cryptopp/osrng.h>
#include <cryptopp/queue.h>
#include <cryptopp/rng.h>
#include <cryptopp/rsa.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "kernel/ace/ace_attach.h"
#include "kernel/ace/ace_exception.h"

namespace {

using CryptoPP::ByteQueue;
using CryptoPP::SecByteBlock;

// Hexadecimal text to DER bytes in a queue (whose storage is wiped when it goes).
void decode_text(const char* hex, ByteQueue* queue) {
  if (!hex) throw CryptoPP::InvalidArgument("AceCrypto: no key text");
  CryptoPP::StringSource(hex, true, new CryptoPP::HexDecoder(new CryptoPP::Redirector(*queue)));
}

void decode_file(const char* path, ByteQueue* queue) {
  if (!path) throw CryptoPP::InvalidArgument("AceCrypto: no key file");
  CryptoPP::FileSource(path, true, new CryptoPP::HexDecoder(new CryptoPP::Redirector(*queue)));
}

CryptoPP::RSA::PublicKey public_key(ByteQueue* der) {
  CryptoPP::RSA::PublicKey key;
  key.Load(*der);
  return key;
}

CryptoPP::RSA::PrivateKey private_key(ByteQueue* der) {
  CryptoPP::RSA::PrivateKey key;
  key.Load(*der);
  return key;
}

// Upper-case hexadecimal without grouping, in memory that is wiped afterwards.
SecByteBlock to_hex(const CryptoPP::byte* data, size_t size) {
  CryptoPP::HexEncoder hex(nullptr, true, 0);
  hex.Put(data, size);
  hex.MessageEnd();
  SecByteBlock text(hex.MaxRetrievable());
  hex.Get(text, text.size());
  return text;
}

char* attach_hex(const SecByteBlock& bytes, AceAttach* arena) {
  SecByteBlock text = to_hex(bytes, bytes.size());
  return arena->attach(reinterpret_cast<const char*>(text.data()),
                       static_cast<int64_t>(text.size()));
}

char* encrypt_with(const CryptoPP::RSA::PublicKey& key, const char* plaintext,
                   CryptoPP::RandomNumberGenerator& rng, AceAttach* arena) {
  CryptoPP::RSAES_OAEP_SHA_Encryptor encryptor(key);
  const char* text = plaintext ? plaintext : "";
  size_t length = std::strlen(text);
  SecByteBlock cipher(encryptor.CiphertextLength(length));
  // Throws for a text longer than the key allows (the modulus bytes less 42).
  encryptor.Encrypt(rng, reinterpret_cast<const CryptoPP::byte*>(text), length, cipher);
  return attach_hex(cipher, arena);
}

char* decrypt_with(const CryptoPP::RSA::PrivateKey& key, const char* ciphertext,
                   CryptoPP::RandomNumberGenerator& rng, AceAttach* arena) {
  CryptoPP::RSAES_OAEP_SHA_Decryptor decryptor(key);
  ByteQueue bytes;
  CryptoPP::StringSource(ciphertext ? ciphertext : "", true,
                         new CryptoPP::HexDecoder(new CryptoPP::Redirector(bytes)));
  SecByteBlock cipher(bytes.MaxRetrievable());
  bytes.Get(cipher, cipher.size());
  if (cipher.size() != decryptor.FixedCiphertextLength())
    throw CryptoPP::InvalidCiphertext("AceCrypto: ciphertext length does not match the key");
  SecByteBlock plain(decryptor.MaxPlaintextLength(cipher.size()));
  CryptoPP::DecodingResult result = decryptor.Decrypt(rng, cipher, cipher.size(), plain);
  if (!result.isValidCoding) throw CryptoPP::InvalidCiphertext("AceCrypto: invalid ciphertext");
  size_t length = strnlen(reinterpret_cast<const char*>(plain.data()), result.messageLength);
  return arena->attach(reinterpret_cast<const char*>(plain.data()), static_cast<int64_t>(length));
}

CryptoPP::AutoSeededRandomPool& reseeded(CryptoPP::AutoSeededRandomPool& pool) {
  pool.Reseed(false, 32);
  return pool;
}

[[noreturn]] void throw_io(const std::string& what, const char* path, int error) {
  throw CryptoPP::Exception(CryptoPP::Exception::IO_ERROR,
                            "AceCrypto: " + what + " " + path + ": " + std::strerror(error));
}

// Writes all of `text` to a new descriptor; closes it. Throws on a short write.
void write_all(int fd, const SecByteBlock& text, const char* path) {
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

template <class Key>
SecByteBlock key_text(const Key& key) {
  ByteQueue der;
  key.Save(der);
  SecByteBlock bytes(der.MaxRetrievable());
  der.Get(bytes, bytes.size());
  return to_hex(bytes, bytes.size());
}

void require_key_file(const char* path) {
  if (!path || !*path)
    throw AceException("No key file for stored passwords",
                       "Stored passwords are encrypted only under a key pair of their own: "
                       "name its key file (there is no built-in key pair)");
}

}  // namespace

int AceCrypto::generate_keys(const char* private_key_file, const char* public_key_file, int bits) {
  if (!private_key_file || !public_key_file)
    throw CryptoPP::InvalidArgument("AceCrypto: no key file");
  if (std::strcmp(private_key_file, public_key_file) == 0)
    throw CryptoPP::InvalidArgument("AceCrypto: the two key files must differ");
  CryptoPP::AutoSeededRandomPool pool;
  CryptoPP::RSA::PrivateKey priv;
  priv.GenerateRandomWithKeySize(reseeded(pool), static_cast<unsigned int>(bits));
  CryptoPP::RSA::PublicKey pub(priv);
  SecByteBlock priv_text = key_text(priv);
  SecByteBlock pub_text = key_text(pub);

  // The private key is readable by its owner only, and never replaces an existing file.
  int fd = ::open(private_key_file, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw_io("cannot create private key file", private_key_file, errno);
  try {
    write_all(fd, priv_text, private_key_file);
    int pub_fd = ::open(public_key_file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (pub_fd < 0) throw_io("cannot create public key file", public_key_file, errno);
    write_all(pub_fd, pub_text, public_key_file);
  } catch (...) {
    ::unlink(private_key_file);  // created above, so ours: leave no half pair behind
    throw;
  }
  return 0;
}

char* AceCrypto::encrypt(const char* public_key_text, const char* plaintext, AceAttach* arena) {
  ByteQueue der;
  decode_text(public_key_text, &der);
  CryptoPP::AutoSeededRandomPool pool;
  return encrypt_with(public_key(&der), plaintext, reseeded(pool), arena);
}

char* AceCrypto::decrypt(const char* private_key_text, const char* ciphertext, AceAttach* arena) {
  ByteQueue der;
  decode_text(private_key_text, &der);
  CryptoPP::AutoSeededRandomPool pool;
  return decrypt_with(private_key(&der), ciphertext, reseeded(pool), arena);
}

char* AceCrypto::encrypt_keyfile(const char* public_key_file, const char* plaintext,
                                 AceAttach* arena) {
  ByteQueue der;
  decode_file(public_key_file, &der);
  CryptoPP::AutoSeededRandomPool pool;
  return encrypt_with(public_key(&der), plaintext, reseeded(pool), arena);
}

char* AceCrypto::decrypt_keyfile(const char* private_key_file, const char* ciphertext,
                                 AceAttach* arena) {
  ByteQueue der;
  decode_file(private_key_file, &der);
  CryptoPP::AutoSeededRandomPool pool;
  return decrypt_with(private_key(&der), ciphertext, reseeded(pool), arena);
}

char* AceCrypto::encrypt_no_random(const char* public_key_text, const char* plaintext,
                                   AceAttach* arena) {
  ByteQueue der;
  decode_text(public_key_text, &der);
  CryptoPP::LC_RNG rng(kFixedSeed);
  return encrypt_with(public_key(&der), plaintext, rng, arena);
}

char* AceCrypto::decrypt_no_random(const char* private_key_text, const char* ciphertext,
                                   AceAttach* arena) {
  ByteQueue der;
  decode_text(private_key_text, &der);
  CryptoPP::RSA::PrivateKey key = private_key(&der);
  size_t expected = 2 * key.GetModulus().ByteCount();
  size_t actual = ciphertext ? std::strlen(ciphertext) : 0;
  if (actual != expected)
    throw AceException("Wrong hash length",
                       "Expected a hash length of %zu bytes but actually have %zu bytes", expected,
                       actual);
  CryptoPP::LC_RNG rng(kFixedSeed);
  return decrypt_with(key, ciphertext, rng, arena);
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
    ByteQueue der;
    decode_file(key_file, &der);
    public_key(&der);
    return 1;
  } catch (const std::exception&) {
    return 0;
  }
}

int AceCrypto::validate_private_key(const char* key_file) {
  try {
    ByteQueue der;
    decode_file(key_file, &der);
    private_key(&der);
    return 1;
  } catch (const std::exception&) {
    return 0;
  }
}

void AceCrypto::wipe(char* plaintext) {
  if (plaintext) CryptoPP::SecureWipeBuffer(plaintext, std::strlen(plaintext));
}
