#pragma once
// RSA key pairs and RSAES-OAEP (SHA-1, MGF1, empty label) for short secrets such as the
// passwords of database connections kept in configuration. Keys, ciphertexts and key files
// are upper-case hexadecimal text: a public key is the DER of an X.509 SubjectPublicKeyInfo,
// a private key the DER of a PKCS #8 PrivateKeyInfo, a ciphertext as long as the modulus.
//
// `AceCrypto` holds no key and no state: every call gets its key from the caller and builds its
// own key objects and random source, so calls may run on several threads at once. There is no
// built-in key pair; stored passwords go through `encrypt_password` and `decrypt_password`,
// which need a key file. Failures of the cryptography (a key that does not load, a key file
// that cannot be read, a text too long for the key, a ciphertext that does not decrypt) are
// thrown as exceptions of the standard exception family.

class AceAttach;

class AceCrypto {
 public:
  // Writes a new key pair of `bits` bits: the private key into a new file created with mode
  // 0600 (an existing file is never overwritten: that throws), then the public key. 0.
  static int generate_keys(const char* private_key_file, const char* public_key_file, int bits);

  // Randomised encryption: two encryptions of one text differ. Results go into `arena`.
  static char* encrypt(const char* public_key, const char* plaintext, AceAttach* arena);
  // The plaintext up to its first NUL. Wipe it with `wipe` once used.
  static char* decrypt(const char* private_key, const char* ciphertext, AceAttach* arena);
  static char* encrypt_keyfile(const char* public_key_file, const char* plaintext,
                               AceAttach* arena);
  static char* decrypt_keyfile(const char* private_key_file, const char* ciphertext,
                               AceAttach* arena);

  // Deterministic padding from a fixed-seed generator: equal key and text give equal
  // ciphertexts, which also tells equal secrets apart from unequal ones. Only for callers that
  // must compare ciphertexts; never for stored passwords.
  static char* encrypt_no_random(const char* public_key, const char* plaintext, AceAttach* arena);
  // Throws AceException "Wrong hash length" unless the ciphertext has two characters per byte
  // of the key's modulus.
  static char* decrypt_no_random(const char* private_key, const char* ciphertext, AceAttach* arena);

  // Stored passwords: randomised encryption under the key in `key_file`. Without a key file
  // (null or empty) they throw AceException "No key file for stored passwords".
  [[nodiscard]] static char* encrypt_password(const char* public_key_file, const char* plaintext,
                                              AceAttach* arena);
  static char* decrypt_password(const char* private_key_file, const char* ciphertext,
                                AceAttach* arena);

  // 1 when the file holds a readable public (private) key, else 0; only the encoding is
  // checked.
  static int validate_public_key(const char* key_file);
  static int validate_private_key(const char* key_file);

  // Overwrites a decrypted text with zero bytes up to its NUL, in a way the compiler keeps.
  static void wipe(char* plaintext);

  // The seed of the deterministic variants; ciphertexts compare only between equal seeds.
  static constexpr unsigned int kFixedSeed = 0x5EED0A7Eu;
};
