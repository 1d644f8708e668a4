#pragma once

// Entry encryption of the ZIP formats: the traditional PKWARE stream cipher and WinZip AES
// (AES in counter mode with HMAC-SHA1, keys from PBKDF2). Primitives come from libcrypto.

#include <QByteArray>

#include <cstddef>
#include <cstdint>

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;
typedef struct evp_mac_ctx_st EVP_MAC_CTX;

namespace tb::zipcrypto {

constexpr int kClassicHeaderSize = 12;
constexpr int kAesVerifierSize = 2;
constexpr int kAesMacSize = 10;
constexpr int kAesMaxSalt = 16;
constexpr int kAesMaxKey = 32;

// Traditional PKWARE encryption; one object per entry and direction.
class ClassicCipher {
public:
    explicit ClassicCipher(const QByteArray& password);
    void encrypt(unsigned char* data, size_t size);
    void decrypt(unsigned char* data, size_t size);

private:
    void update(unsigned char plain);
    unsigned char keyByte() const;
    quint32 m_k0 = 0x12345678u;
    quint32 m_k1 = 0x23456789u;
    quint32 m_k2 = 0x34567890u;
};

// Encrypted 12-byte header whose last plain byte is `check` (the CRC's or the time's high byte).
QByteArray classicHeader(ClassicCipher& cipher, unsigned char check);

// Key strength 1, 2 or 3 (AES-128, -192, -256).
int aesSaltSize(int strength);
int aesKeySize(int strength);

struct AesKeys {
    int strength = 3;
    unsigned char salt[kAesMaxSalt] = {};
    unsigned char verifier[kAesVerifierSize] = {};
    unsigned char encKey[kAesMaxKey] = {};
    unsigned char macKey[kAesMaxKey] = {};
};

// Keys for a given salt (reading) or a fresh random salt (writing). Throws ZipError when
// libcrypto fails.
AesKeys deriveAesKeys(const QByteArray& password, int strength, const unsigned char* salt);
AesKeys newAesKeys(const QByteArray& password, int strength);

// Counter-mode AES with the authentication code over the encrypted bytes.
class AesStream {
public:
    explicit AesStream(const AesKeys& keys);
    ~AesStream();
    AesStream(const AesStream&) = delete;
    AesStream& operator=(const AesStream&) = delete;

    void encrypt(unsigned char* data, size_t size);
    void decrypt(unsigned char* data, size_t size);
    // The first 10 bytes of HMAC-SHA1 over everything encrypted or decrypted so far.
    void authCode(unsigned char out[kAesMacSize]);

private:
    void applyKeystream(unsigned char* data, size_t size);
    void mac(const unsigned char* data, size_t size);

    static constexpr int kBatch = 64;
    EVP_CIPHER_CTX* m_aes = nullptr;
    EVP_MAC_CTX* m_mac = nullptr;
    unsigned char m_counter[16] = {};
    unsigned char m_stream[16 * kBatch] = {};
    size_t m_streamPos = 0;
    size_t m_streamLen = 0;
};

// Cryptographically random bytes; throws ZipError when none are available.
void randomBytes(unsigned char* out, size_t size);

} // namespace tb::zipcrypto
