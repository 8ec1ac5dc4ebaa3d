// Kernel-mode cryptography on OpenSSL. A provider handle names its algorithm; a key handle is the
// caller's key object (the 16 key bytes); a hash handle is the caller's hash object, which holds the
// OpenSSL digest context until the hash is finished or destroyed.
#include "kshim/bcrypt.h"

#include <openssl/evp.h>

#include <cstring>
#include <string>

#include "internal.h"

namespace {

enum Algorithm : uint32_t { AlgAes = 0x41455331, AlgSha1 = 0x53484131 };

// A provider handle is the address of one of the two static objects below, so opening allocates
// nothing, repeated opens share a handle, and closing has nothing to free.
struct Provider {
    uint32_t algorithm;
};
Provider g_aes{AlgAes};
Provider g_sha1{AlgSha1};

constexpr ULONG kAesKeyObject = 32;   // magic + 16 key bytes, rounded
constexpr ULONG kShaHashObject = 16;  // magic + the digest context pointer
// The two magics differ, so a key object passed as a hash handle, or the reverse, is refused.
constexpr uint32_t kKeyMagic = 0x4B455931;
constexpr uint32_t kHashMagic = 0x48534831;

struct KeyObject {
    uint32_t magic;
    uint8_t key[16];
};
// The object lives in the caller's memory but owns an OpenSSL context on the heap. Dropping that
// memory without finishing or destroying the hash leaks the context.
struct HashObject {
    uint32_t magic;
    EVP_MD_CTX* context;
};
// BCryptGetProperty reports these constants as the object lengths and callers allocate by them, so
// the structures must not outgrow them. With 8-byte pointers HashObject is 4 + 4 padding + 8 = 16
// bytes, which leaves no room for another field.
static_assert(sizeof(KeyObject) <= kAesKeyObject && sizeof(HashObject) <= kShaHashObject, "object sizes");

bool BcryptFault(const char* call, NTSTATUS* status) { return kshim::FaultCheck("cng", call, status); }

// Compares addresses before the cast, so an unknown pointer is rejected without being read.
Provider* ProviderOf(BCRYPT_HANDLE handle)
{
    return handle == &g_aes || handle == &g_sha1 ? static_cast<Provider*>(handle) : nullptr;
}

// An exact, case-sensitive comparison; a null name matches nothing.
bool Same(PCWSTR a, const char16_t* b) { return a != nullptr && std::u16string(a) == b; }

}  // namespace

// Once the arguments pass, the output is nulled before the name is looked up, so an unknown
// algorithm leaves a null handle. An injected fault returns earlier and leaves the output
// untouched.
NTSTATUS BCryptOpenAlgorithmProvider(BCRYPT_ALG_HANDLE* algorithm, PCWSTR algorithmId, PCWSTR, ULONG flags)
{
    NTSTATUS status;
    if (BcryptFault("BCryptOpenAlgorithmProvider", &status)) {
        return status;
    }
    if (algorithm == nullptr || flags != 0) {
        return STATUS_INVALID_PARAMETER;
    }
    *algorithm = nullptr;
    if (Same(algorithmId, BCRYPT_AES_ALGORITHM)) {
        *algorithm = &g_aes;
    } else if (Same(algorithmId, BCRYPT_SHA1_ALGORITHM)) {
        *algorithm = &g_sha1;
    } else {
        return STATUS_NOT_FOUND;
    }
    return STATUS_SUCCESS;
}

NTSTATUS BCryptCloseAlgorithmProvider(BCRYPT_ALG_HANDLE algorithm, ULONG)
{
    return ProviderOf(algorithm) != nullptr ? STATUS_SUCCESS : STATUS_INVALID_HANDLE;
}

NTSTATUS BCryptGetProperty(BCRYPT_HANDLE object, PCWSTR property, PUCHAR output, ULONG outputLength, PULONG result, ULONG)
{
    NTSTATUS status;
    // The fault detail is the property name rather than the function name, so tests can fail one
    // query and not the other. Any property other than the block length counts as "ObjectLength".
    if (BcryptFault(Same(property, BCRYPT_BLOCK_LENGTH) ? "BlockLength" : "ObjectLength", &status)) {
        return status;
    }
    Provider* provider = ProviderOf(object);
    if (provider == nullptr) {
        return STATUS_INVALID_HANDLE;
    }
    ULONG value;
    // Only AES has a block length here; asking SHA-1 for it ends in STATUS_NOT_SUPPORTED.
    if (Same(property, BCRYPT_BLOCK_LENGTH) && provider->algorithm == AlgAes) {
        value = 16;
    } else if (Same(property, BCRYPT_OBJECT_LENGTH)) {
        value = provider->algorithm == AlgAes ? kAesKeyObject : kShaHashObject;
    } else {
        return STATUS_NOT_SUPPORTED;
    }
    // The size is reported before the buffer is checked, so a call without a buffer still learns
    // that 4 bytes are needed.
    if (result != nullptr) {
        *result = sizeof(value);
    }
    if (output == nullptr || outputLength < sizeof(value)) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    std::memcpy(output, &value, sizeof(value));
    return STATUS_SUCCESS;
}

NTSTATUS BCryptCreateHash(BCRYPT_ALG_HANDLE algorithm, BCRYPT_HASH_HANDLE* hash, PUCHAR hashObject, ULONG hashObjectLength,
                          PUCHAR, ULONG secretLength, ULONG)
{
    NTSTATUS status;
    if (BcryptFault("BCryptCreateHash", &status)) {
        return status;
    }
    Provider* provider = ProviderOf(algorithm);
    if (provider == nullptr || provider->algorithm != AlgSha1) {
        return STATUS_INVALID_HANDLE;
    }
    // The caller must supply the object memory, at least 16 bytes, and keep it for the life of the
    // hash. Keyed hashing is not offered, hence the zero secret length.
    if (hash == nullptr || hashObject == nullptr || hashObjectLength < kShaHashObject || secretLength != 0) {
        return STATUS_INVALID_PARAMETER;
    }
    HashObject h{kHashMagic, EVP_MD_CTX_new()};
    if (h.context == nullptr || EVP_DigestInit_ex(h.context, EVP_sha1(), nullptr) != 1) {
        // Also reached when the allocation itself failed; EVP_MD_CTX_free accepts null.
        EVP_MD_CTX_free(h.context);
        return STATUS_NO_MEMORY;
    }
    std::memcpy(hashObject, &h, sizeof(h));
    *hash = hashObject;
    return STATUS_SUCCESS;
}

namespace {
// Returns null for a hash that is finished or destroyed as well as for a foreign object: finishing
// clears the context, destroying clears the magic too.
HashObject* HashOf(BCRYPT_HASH_HANDLE hash)
{
    auto* h = static_cast<HashObject*>(hash);
    return h != nullptr && h->magic == kHashMagic && h->context != nullptr ? h : nullptr;
}
}  // namespace

NTSTATUS BCryptHashData(BCRYPT_HASH_HANDLE hash, PUCHAR input, ULONG inputLength, ULONG)
{
    NTSTATUS status;
    if (BcryptFault("BCryptHashData", &status)) {
        return status;
    }
    HashObject* h = HashOf(hash);
    if (h == nullptr) {
        return STATUS_INVALID_HANDLE;
    }
    // Zero bytes are a valid no-op, even with a null input.
    if (inputLength != 0 && (input == nullptr || EVP_DigestUpdate(h->context, input, inputLength) != 1)) {
        return STATUS_INVALID_PARAMETER;
    }
    return STATUS_SUCCESS;
}

NTSTATUS BCryptFinishHash(BCRYPT_HASH_HANDLE hash, PUCHAR output, ULONG outputLength, ULONG)
{
    NTSTATUS status;
    if (BcryptFault("BCryptFinishHash", &status)) {
        return status;
    }
    HashObject* h = HashOf(hash);
    if (h == nullptr) {
        return STATUS_INVALID_HANDLE;
    }
    // The length must be exactly 20, the SHA-1 digest size. A wrong length returns before the
    // context is touched, so the caller can still finish the hash.
    if (output == nullptr || outputLength != 20) {
        return STATUS_INVALID_PARAMETER;
    }
    unsigned int length = 0;
    const bool good = EVP_DigestFinal_ex(h->context, output, &length) == 1 && length == 20;
    // The context is released whether or not the digest succeeded, so a failed finish cannot be
    // retried.
    EVP_MD_CTX_free(h->context);
    h->context = nullptr;  // a finished hash takes no more data
    return good ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

// Checks the magic alone instead of using HashOf, because a finished hash has a null context and
// must still be destroyable; freeing null does nothing. Clearing the magic makes a second destroy
// return STATUS_INVALID_HANDLE.
NTSTATUS BCryptDestroyHash(BCRYPT_HASH_HANDLE hash)
{
    auto* h = static_cast<HashObject*>(hash);
    if (h == nullptr || h->magic != kHashMagic) {
        return STATUS_INVALID_HANDLE;
    }
    EVP_MD_CTX_free(h->context);
    h->context = nullptr;
    h->magic = 0;
    return STATUS_SUCCESS;
}

NTSTATUS BCryptGenerateSymmetricKey(BCRYPT_ALG_HANDLE algorithm, BCRYPT_KEY_HANDLE* key, PUCHAR keyObject,
                                    ULONG keyObjectLength, PUCHAR secret, ULONG secretLength, ULONG)
{
    NTSTATUS status;
    if (BcryptFault("BCryptGenerateSymmetricKey", &status)) {
        return status;
    }
    Provider* provider = ProviderOf(algorithm);
    if (provider == nullptr || provider->algorithm != AlgAes) {
        return STATUS_INVALID_HANDLE;
    }
    // Only 16-byte secrets are taken, matching the AES-128 cipher in BCryptDecrypt.
    if (key == nullptr || keyObject == nullptr || keyObjectLength < kAesKeyObject || secret == nullptr ||
        secretLength != 16) {
        return STATUS_INVALID_PARAMETER;
    }
    KeyObject k{kKeyMagic, {}};
    // The secret is copied into the key object, so the caller may wipe its own copy afterwards.
    std::memcpy(k.key, secret, 16);
    std::memcpy(keyObject, &k, sizeof(k));
    *key = keyObject;
    return STATUS_SUCCESS;
}

NTSTATUS BCryptDestroyKey(BCRYPT_KEY_HANDLE key)
{
    auto* k = static_cast<KeyObject*>(key);
    if (k == nullptr || k->magic != kKeyMagic) {
        return STATUS_INVALID_HANDLE;
    }
    // Wipes the key bytes and the magic together, so later use of the handle is refused.
    std::memset(k, 0, sizeof(*k));
    return STATUS_SUCCESS;
}

NTSTATUS BCryptDecrypt(BCRYPT_KEY_HANDLE key, PUCHAR input, ULONG inputLength, PVOID paddingInfo, PUCHAR iv, ULONG ivLength,
                       PUCHAR output, ULONG outputLength, PULONG result, ULONG flags)
{
    NTSTATUS status;
    if (BcryptFault("BCryptDecrypt", &status)) {
        return status;
    }
    auto* k = static_cast<KeyObject*>(key);
    if (k == nullptr || k->magic != kKeyMagic) {
        return STATUS_INVALID_HANDLE;
    }
    // One block without chaining from an earlier call: the provider's own mode with no IV given.
    if (input == nullptr || inputLength != 16 || paddingInfo != nullptr || iv != nullptr || ivLength != 0 || flags != 0) {
        return STATUS_INVALID_PARAMETER;
    }
    // Set before the output check, so a call with no output buffer or a small one still learns the
    // size.
    if (result != nullptr) {
        *result = 16;
    }
    if (output == nullptr || outputLength < 16) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    int written = 0, last = 0;
    // Padding is switched off because the input is one bare block. With it on, OpenSSL would hold
    // the block back and check its last bytes as padding; without it the update writes 16 bytes,
    // the final step 0, and the sum must be 16.
    const bool good = context != nullptr && EVP_DecryptInit_ex(context, EVP_aes_128_ecb(), nullptr, k->key, nullptr) == 1 &&
                      EVP_CIPHER_CTX_set_padding(context, 0) == 1 &&
                      EVP_DecryptUpdate(context, output, &written, input, 16) == 1 &&
                      EVP_DecryptFinal_ex(context, output + written, &last) == 1 && written + last == 16;
    EVP_CIPHER_CTX_free(context);
    return good ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}
