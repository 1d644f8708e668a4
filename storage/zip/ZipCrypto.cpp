/*
 * Implements the two ZIP encryption schemes: the traditional byte-wise cipher, and AES in counter
 * mode authenticated by HMAC-SHA1. ClassicCipher is keyed from the password and then encrypts a
 * random header ending in a check byte, and the same state must go on to the entry's data. For
 * AES, deriveAesKeys (or newAesKeys with a fresh salt) yields the encryption key, MAC key and
 * password verifier. AesStream then takes every data chunk in order and gives the truncated MAC
 * once at the end. Every OpenSSL failure goes through cryptoFailure, which records a critical
 * error and throws ZipError.
 */
#include "storage/zip/ZipCrypto.h"

#include "storage/zip/ZipText.h"
#include "storage/zip/ZipTypes.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <mutex>
#include <zlib.h>

namespace tb::zipcrypto {

namespace {

[[noreturn]] void cryptoFailure(const char* routine)
{
    // The routine's name is kept as the critical error, while the thrown text stays generic.
    setCriticalError(QLatin1String(routine));
    throw ZipError(ZipFailure::Other, ziptext::cryptoUnavailable());
}

const z_crc_t* crcTable()
{
    // Function-local static: the table is fetched once, and its first-use initialisation is
    // thread-safe.
    static const z_crc_t* table = get_crc_table();
    return table;
}

inline quint32 crcByte(quint32 crc, unsigned char b)
{
    return crcTable()[(crc ^ b) & 0xFF] ^ (crc >> 8);
}

EVP_MAC* hmacAlgorithm()
{
    static EVP_MAC* mac = nullptr;
    static std::once_flag once;
    // Fetched once for the whole process; a null result makes every AesStream constructor fail.
    std::call_once(once, [] { mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr); });
    return mac;
}

const EVP_CIPHER* ecbCipher(int strength)
{
    // Strength 1 gives AES-128, 2 gives AES-192, and anything else gives AES-256.
    switch (strength) {
    case 1:
        return EVP_aes_128_ecb();
    case 2:
        return EVP_aes_192_ecb();
    default:
        return EVP_aes_256_ecb();
    }
}

} // namespace

ClassicCipher::ClassicCipher(const QByteArray& password)
{
    // The keys start from the values set at construction and are mixed with each password byte in
    // turn.
    for (char c : password)
        update(static_cast<unsigned char>(c));
}

void ClassicCipher::update(unsigned char plain)
{
    m_k0 = crcByte(m_k0, plain);
    m_k1 = (m_k1 + (m_k0 & 0xFF)) * 134775813u + 1;
    m_k2 = crcByte(m_k2, static_cast<unsigned char>(m_k1 >> 24));
}

unsigned char ClassicCipher::keyByte() const
{
    // Only the low 16 bits of k2 are used; OR-ing in 2 keeps t non-zero.
    const quint32 t = (m_k2 | 2) & 0xFFFF;
    return static_cast<unsigned char>((t * (t ^ 1)) >> 8);
}

void ClassicCipher::encrypt(unsigned char* data, size_t size)
{
    for (size_t i = 0; i < size; ++i) {
        const unsigned char plain = data[i];
        data[i] = plain ^ keyByte();
        // The keys advance on the plaintext byte, so the decrypt side, which updates with the byte
        // it recovers, stays in step.
        update(plain);
    }
}

void ClassicCipher::decrypt(unsigned char* data, size_t size)
{
    for (size_t i = 0; i < size; ++i) {
        data[i] ^= keyByte();
        update(data[i]);
    }
}

QByteArray classicHeader(ClassicCipher& cipher, unsigned char check)
{
    unsigned char header[kClassicHeaderSize];
    // Every header byte but the last is random; the last is the check byte a reader compares after
    // decrypting.
    randomBytes(header, kClassicHeaderSize - 1);
    header[kClassicHeaderSize - 1] = check;
    // Encrypting the header also advances the cipher, so the caller must encrypt the entry's data
    // with this same object.
    cipher.encrypt(header, kClassicHeaderSize);
    return QByteArray(reinterpret_cast<const char*>(header), kClassicHeaderSize);
}

int aesSaltSize(int strength)
{
    // Strength is clamped to 1..3, so the salt is 8, 12 or 16 bytes.
    return 4 + 4 * qBound(1, strength, 3);
}

int aesKeySize(int strength)
{
    // 16, 24 or 32 bytes for strengths 1, 2 and 3.
    return 8 + 8 * qBound(1, strength, 3);
}

AesKeys deriveAesKeys(const QByteArray& password, int strength, const unsigned char* salt)
{
    AesKeys keys;
    keys.strength = qBound(1, strength, 3);
    const int saltSize = aesSaltSize(keys.strength);
    const int keySize = aesKeySize(keys.strength);
    std::memcpy(keys.salt, salt, size_t(saltSize));
    unsigned char derived[2 * kAesMaxKey + kAesVerifierSize];
    // One PBKDF2 output is split in order: encryption key, MAC key, then the verifier. For
    // strength 3 this is 32 + 32 bytes plus the verifier.
    const int total = 2 * keySize + kAesVerifierSize;
    if (PKCS5_PBKDF2_HMAC_SHA1(password.constData(), int(password.size()), keys.salt, saltSize, 1000, total,
                               derived) != 1)
        cryptoFailure("deriveAesKeys");
    std::memcpy(keys.encKey, derived, size_t(keySize));
    std::memcpy(keys.macKey, derived + keySize, size_t(keySize));
    std::memcpy(keys.verifier, derived + 2 * keySize, kAesVerifierSize);
    return keys;
}

AesKeys newAesKeys(const QByteArray& password, int strength)
{
    unsigned char salt[kAesMaxSalt];
    // Only as many random bytes as the strength's salt size are filled.
    randomBytes(salt, size_t(aesSaltSize(strength)));
    return deriveAesKeys(password, strength, salt);
}

AesStream::AesStream(const AesKeys& keys)
{
    m_aes = EVP_CIPHER_CTX_new();
    EVP_MAC* algorithm = hmacAlgorithm();
    m_mac = algorithm ? EVP_MAC_CTX_new(algorithm) : nullptr;
    if (!m_aes || !m_mac || EVP_EncryptInit_ex(m_aes, ecbCipher(keys.strength), nullptr, keys.encKey, nullptr) != 1)
        cryptoFailure("AesStream");
    // Padding is off because the input is always whole 16-byte counter blocks.
    EVP_CIPHER_CTX_set_padding(m_aes, 0);
    char digest[] = "SHA1";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0), OSSL_PARAM_construct_end()};
    if (EVP_MAC_init(m_mac, keys.macKey, size_t(aesKeySize(keys.strength)), params) != 1)
        cryptoFailure("AesStream");
}

AesStream::~AesStream()
{
    EVP_CIPHER_CTX_free(m_aes);
    EVP_MAC_CTX_free(m_mac);
}

void AesStream::applyKeystream(unsigned char* data, size_t size)
{
    while (size > 0) {
        if (m_streamPos == m_streamLen) {
            // The counter is a 128-bit little-endian number starting at 1 for the first block.
            unsigned char blocks[sizeof m_stream];
            for (int b = 0; b < kBatch; ++b) {
                // Little-endian carry: a byte that wraps to zero carries into the next one, so FF
                // 00 becomes 00 01.
                for (int i = 0; i < 16 && ++m_counter[i] == 0; ++i) {
                }
                std::memcpy(blocks + 16 * b, m_counter, 16);
            }
            int produced = 0;
            // One ECB call encrypts kBatch counter blocks at once. Unused keystream carries over
            // to the next call, so splitting data into chunks gives the same output as a single
            // call.
            if (EVP_EncryptUpdate(m_aes, m_stream, &produced, blocks, int(sizeof blocks)) != 1 ||
                produced != int(sizeof blocks))
                cryptoFailure("AesStream::applyKeystream");
            m_streamPos = 0;
            m_streamLen = sizeof m_stream;
        }
        const size_t n = qMin(size, m_streamLen - m_streamPos);
        for (size_t i = 0; i < n; ++i)
            data[i] ^= m_stream[m_streamPos + i];
        m_streamPos += n;
        data += n;
        size -= n;
    }
}

void AesStream::mac(const unsigned char* data, size_t size)
{
    if (size > 0 && EVP_MAC_update(m_mac, data, size) != 1)
        cryptoFailure("AesStream::mac");
}

void AesStream::encrypt(unsigned char* data, size_t size)
{
    applyKeystream(data, size);
    // The MAC covers the ciphertext, so it is taken after encrypting.
    mac(data, size);
}

void AesStream::decrypt(unsigned char* data, size_t size)
{
    // On decrypt, the ciphertext is MACed before it is turned back into plaintext.
    mac(data, size);
    applyKeystream(data, size);
}

void AesStream::authCode(unsigned char out[kAesMacSize])
{
    unsigned char full[EVP_MAX_MD_SIZE];
    size_t length = 0;
    // Finalising ends the MAC, so this is called once after all data; only the first kAesMacSize
    // bytes are kept.
    if (EVP_MAC_final(m_mac, full, &length, sizeof full) != 1 || length < size_t(kAesMacSize))
        cryptoFailure("AesStream::authCode");
    std::memcpy(out, full, kAesMacSize);
}

void randomBytes(unsigned char* out, size_t size)
{
    // The size is passed as int, so a call must stay below INT_MAX bytes.
    if (RAND_bytes(out, int(size)) != 1)
        cryptoFailure("randomBytes");
}

} // namespace tb::zipcrypto
