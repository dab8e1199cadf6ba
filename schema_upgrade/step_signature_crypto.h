// The cryptography behind signed update steps, kept to what every system's own API offers
// (libcrypto here, bcrypt on Windows): ECDSA on P-256 with SHA-256. One backend per system
// fills this in; everything else about signatures is portable (step_signature.h).
#pragma once

#include <memory>
#include <string>
#include <string_view>

class TP256PublicKey {
 public:
  virtual ~TP256PublicKey() = default;
};

// A P-256 public key from its DER SubjectPublicKeyInfo (the body of a PEM "PUBLIC KEY");
// null when the bytes are anything else (another curve or algorithm, a private key,
// trailing bytes).
std::unique_ptr<const TP256PublicKey> ImportP256PublicKey(std::string_view der);

// Whether signature (r and s, 32 bytes each, big-endian) is an ECDSA signature by the key
// of the SHA-256 hash of message.
bool VerifyP256Sha256(const TP256PublicKey& key, std::string_view message, std::string_view signature);

// The SHA-256 hash of message (32 bytes); empty when the system refuses.
std::string Sha256(std::string_view message);
