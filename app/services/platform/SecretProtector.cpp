// glib names a struct member "signals", which Qt defines as a macro: include libsecret first.
#ifdef NV_HAVE_LIBSECRET
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")
#endif

#include "SecretProtector.h"

#include <QByteArray>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QStandardPaths>

#include <atomic>
#include <memory>

#ifdef Q_OS_WIN
#include <windows.h>
#include <dpapi.h>
#pragma comment(lib, "crypt32")
#else
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace nv {

namespace {

// Marks a stored value as protected; unprotect hands back text without this prefix unchanged.
const QString kPrefix = QStringLiteral("nvsec1:");

void logLine(const QString &message)
{
    qWarning().noquote() << QStringLiteral("[SecretProtector] ") + message;
}

QString encode(const QByteArray &payload)
{
    return kPrefix + QString::fromLatin1(payload.toBase64());
}

// The caller has already checked the prefix, so only its length is cut off.
// AbortOnBase64DecodingErrors makes any invalid character fail the decode instead of being
// skipped.
std::optional<QByteArray> decode(const QString &storedText)
{
    const QByteArray base64 = storedText.mid(kPrefix.size()).toLatin1();
    auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

#ifdef Q_OS_WIN

// DPAPI seals the bytes for the current Windows user; CRYPTPROTECT_UI_FORBIDDEN makes the call
// fail rather than show a prompt.
std::optional<QByteArray> protectBytes(const QByteArray &plain)
{
    // DATA_BLOB takes a non-const pointer, hence the const_cast on the input.
    DATA_BLOB in{DWORD(plain.size()), reinterpret_cast<BYTE *>(const_cast<char *>(plain.constData()))};
    DATA_BLOB out{};
    if (!CryptProtectData(&in, L"Norvale", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
        logLine(QStringLiteral("Cannot protect a value: CryptProtectData failed with %1").arg(GetLastError()));
        return std::nullopt;
    }
    // The system allocates the output buffer; its bytes are copied out and the buffer is then
    // freed with LocalFree.
    QByteArray sealed(reinterpret_cast<const char *>(out.pbData), int(out.cbData));
    LocalFree(out.pbData);
    return sealed;
}

std::optional<QByteArray> unprotectBytes(const QByteArray &sealed)
{
    DATA_BLOB in{DWORD(sealed.size()), reinterpret_cast<BYTE *>(const_cast<char *>(sealed.constData()))};
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
        logLine(QStringLiteral("Cannot unprotect a stored value: CryptUnprotectData failed with %1")
                    .arg(GetLastError()));
        return std::nullopt;
    }
    QByteArray plain(reinterpret_cast<const char *>(out.pbData), int(out.cbData));
    // The plain bytes in the system buffer are wiped before it is freed; the returned copy is not
    // wiped.
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    return plain;
}

#else // AES-256-GCM under a per-user key

// AES-256 needs a 32-byte key; GCM here uses the common 12-byte nonce and a full 16-byte tag.
constexpr int kKeySize = 32;
constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;
// Binds the ciphertext to this format version.
const QByteArray kAad = QByteArrayLiteral("nvsec1");

// Returns empty on failure, which every caller tests with isEmpty.
QByteArray randomBytes(int count)
{
    QByteArray bytes(count, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), count) != 1)
        return {};
    return bytes;
}

// --- Key file -------------------------------------------------------------------------------------

std::optional<QByteArray> readKeyFile()
{
    QFile file(SecretProtector::keyFilePath());
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Reads one byte past the key size, so a longer file is rejected instead of being cut down to
    // a key.
    const QByteArray key = file.read(kKeySize + 1);
    if (key.size() != kKeySize)
        return std::nullopt;
    return key;
}

// Created 0600 from the first byte on; O_EXCL so a key made meanwhile by another process is never replaced.
bool writeNewKeyFile(const QByteArray &key)
{
    const QString path = SecretProtector::keyFilePath();
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        logLine(QStringLiteral("Cannot create the folder of the key file"));
        return false;
    }
    const QByteArray native = QFile::encodeName(path);
    // With O_EXCL an existing file makes open fail with EEXIST. That case is not logged, because
    // the caller then reads that file.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno != EEXIST)
            logLine(QStringLiteral("Cannot create the key file: ") + QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    const bool written = ::write(fd, key.constData(), size_t(key.size())) == key.size() && ::fsync(fd) == 0;
    // errno is saved before close, which may overwrite it.
    const int writeErrno = errno;
    ::close(fd);
    // A partly written file is removed, so a later O_EXCL create can succeed.
    if (!written) {
        logLine(QStringLiteral("Cannot write the key file: ") + QString::fromLocal8Bit(std::strerror(writeErrno)));
        ::unlink(native.constData());
    }
    return written;
}

// --- Secret Service -------------------------------------------------------------------------------

bool sessionBusPresent()
{
    // Only the environment is checked; without a bus address no Secret Service call is made.
    return !qgetenv("DBUS_SESSION_BUS_ADDRESS").isEmpty();
}

#ifdef NV_HAVE_LIBSECRET

const SecretSchema *keySchema()
{
    // Built once; the single string attribute "purpose" finds the key among the user's items.
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "org.norvale.Desktop.SettingsKey";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

const char *const kPurpose = "settings-key";

// A bus without a keyring answers the same way on every call: say so once per process.
void logSecretServiceFailure(const char *what, GError *error)
{
    // exchange lets only the first failure in the process log, even across threads; every error is
    // still freed.
    static std::atomic_bool logged = false;
    if (!logged.exchange(true))
        logLine(QStringLiteral("Secret Service %1 failed, using the key file: ").arg(QLatin1String(what))
                + QString::fromUtf8(error->message));
    g_error_free(error);
}

std::optional<QByteArray> lookupSecretServiceKey()
{
    GError *error = nullptr;
    gchar *secret = secret_password_lookup_sync(keySchema(), nullptr, &error, "purpose", kPurpose, nullptr);
    if (error) {
        logSecretServiceFailure("lookup", error);
        return std::nullopt;
    }
    // No error and no secret means no key is stored yet.
    if (!secret)
        return std::nullopt;
    // The key is stored as base64 text; a value of the wrong size counts as no key.
    const QByteArray key = QByteArray::fromBase64(QByteArray(secret));
    secret_password_free(secret);
    if (key.size() != kKeySize)
        return std::nullopt;
    return key;
}

bool storeSecretServiceKey(const QByteArray &key)
{
    GError *error = nullptr;
    const QByteArray encoded = key.toBase64();
    // Stored in the default collection under a readable label, with the same purpose attribute the
    // lookup uses.
    const gboolean stored =
        secret_password_store_sync(keySchema(), SECRET_COLLECTION_DEFAULT, "Norvale Desktop settings key",
                                   encoded.constData(), nullptr, &error, "purpose", kPurpose, nullptr);
    if (error) {
        logSecretServiceFailure("store", error);
        return false;
    }
    return stored;
}

#else

// Without libsecret both calls report nothing found, so only the key file is used.
std::optional<QByteArray> lookupSecretServiceKey() { return std::nullopt; }
bool storeSecretServiceKey(const QByteArray &) { return false; }

#endif

// --- Keys -----------------------------------------------------------------------------------------

// Every key this user has, Secret Service first. A session without a bus (headless) still finds a
// file key, and the other way round, so values stay readable across both.
QList<QByteArray> existingKeys()
{
    QList<QByteArray> keys;
    // The Secret Service key comes first, so protect uses it when both keys exist.
    if (sessionBusPresent()) {
        if (auto key = lookupSecretServiceKey())
            keys.append(*key);
    }
    if (auto key = readKeyFile())
        keys.append(*key);
    return keys;
}

// A new key goes to the Secret Service when a bus is present and the store succeeds; otherwise it
// goes to a new key file.
std::optional<QByteArray> createKey()
{
    const QByteArray key = randomBytes(kKeySize);
    if (key.isEmpty()) {
        logLine(QStringLiteral("No secure random source for a new key"));
        return std::nullopt;
    }
    if (sessionBusPresent() && storeSecretServiceKey(key))
        return key;
    // A failed write removes its partial file, so the read below then finds nothing; it returns a
    // key only when another process made the file.
    if (writeNewKeyFile(key))
        return key;
    // Another process may have made the file first: use its key.
    return readKeyFile();
}

// Protection reuses the first existing key and makes a new one only when there is none.
std::optional<QByteArray> keyForProtect()
{
    const QList<QByteArray> keys = existingKeys();
    if (!keys.isEmpty())
        return keys.first();
    return createKey();
}

// --- AES-256-GCM: nonce | ciphertext | tag ----------------------------------------------------------

struct CipherContextFree
{
    void operator()(EVP_CIPHER_CTX *ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

const unsigned char *bytes(const QByteArray &data) { return reinterpret_cast<const unsigned char *>(data.constData()); }
unsigned char *bytes(QByteArray &data) { return reinterpret_cast<unsigned char *>(data.data()); }

std::optional<QByteArray> sealWithKey(const QByteArray &key, const QByteArray &plain)
{
    // A fresh random nonce is drawn for each value and stored in front of it, so opening can read
    // it back.
    const QByteArray nonce = randomBytes(kNonceSize);
    CipherContext ctx(EVP_CIPHER_CTX_new());
    if (nonce.isEmpty() || !ctx)
        return std::nullopt;
    QByteArray cipher(plain.size(), '\0');
    QByteArray tag(kTagSize, '\0');
    int length = 0;
    int finalLength = 0;
    // The AAD is fed with a null output buffer. GCM adds no bytes at the end, so cipher is as long
    // as plain, and a 10-byte value seals to 12 + 10 + 16 = 38 bytes.
    const bool ok = EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce)) == 1
                    && EVP_EncryptUpdate(ctx.get(), nullptr, &length, bytes(kAad), int(kAad.size())) == 1
                    && EVP_EncryptUpdate(ctx.get(), bytes(cipher), &length, bytes(plain), int(plain.size())) == 1
                    && EVP_EncryptFinal_ex(ctx.get(), bytes(cipher) + length, &finalLength) == 1
                    && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, bytes(tag)) == 1;
    if (!ok)
        return std::nullopt;
    return nonce + cipher + tag;
}

std::optional<QByteArray> openWithKey(const QByteArray &key, const QByteArray &sealed)
{
    // 28 bytes is the smallest sealed value, the one an empty text gives.
    if (sealed.size() < kNonceSize + kTagSize)
        return std::nullopt;
    const QByteArray nonce = sealed.left(kNonceSize);
    const QByteArray cipher = sealed.mid(kNonceSize, sealed.size() - kNonceSize - kTagSize);
    // Not const, because the tag control call takes a non-const pointer.
    QByteArray tag = sealed.right(kTagSize);
    CipherContext ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        return std::nullopt;
    QByteArray plain(cipher.size(), '\0');
    int length = 0;
    int finalLength = 0;
    // The tag is set before EVP_DecryptFinal_ex, which is where a wrong key or altered bytes make
    // the whole open fail.
    const bool ok = EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce)) == 1
                    && EVP_DecryptUpdate(ctx.get(), nullptr, &length, bytes(kAad), int(kAad.size())) == 1
                    && EVP_DecryptUpdate(ctx.get(), bytes(plain), &length, bytes(cipher), int(cipher.size())) == 1
                    && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, bytes(tag)) == 1
                    && EVP_DecryptFinal_ex(ctx.get(), bytes(plain) + length, &finalLength) == 1;
    if (!ok)
        return std::nullopt;
    return plain;
}

std::optional<QByteArray> protectBytes(const QByteArray &plain)
{
    const std::optional<QByteArray> key = keyForProtect();
    if (!key) {
        logLine(QStringLiteral("Cannot protect a value: no key could be read or made"));
        return std::nullopt;
    }
    auto sealed = sealWithKey(*key, plain);
    if (!sealed)
        logLine(QStringLiteral("Cannot protect a value: encryption failed"));
    return sealed;
}

// Each existing key is tried in turn. The tag check makes a wrong key fail, so the first success
// is the right key. No key is ever made here.
std::optional<QByteArray> unprotectBytes(const QByteArray &sealed)
{
    const QList<QByteArray> keys = existingKeys();
    for (const QByteArray &key : keys) {
        if (auto plain = openWithKey(key, sealed))
            return plain;
    }
    logLine(keys.isEmpty() ? QStringLiteral("Cannot unprotect a stored value: the key is missing")
                           : QStringLiteral("Cannot unprotect a stored value: the key does not match or the value is damaged"));
    return std::nullopt;
}

#endif

} // namespace

QString SecretProtector::prefix() { return kPrefix; }

bool SecretProtector::isProtected(const QString &storedText) { return storedText.startsWith(kPrefix); }

QString SecretProtector::keyFilePath()
{
    // GenericDataLocation is the per-user data folder, usually ~/.local/share on Linux.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
           + QStringLiteral("/Norvale/secret.key");
}

QString SecretProtector::protect(const QString &clearText)
{
    const std::optional<QByteArray> sealed = protectBytes(clearText.toUtf8());
    // Even an empty text seals to a non-empty value, so an empty result can only mean failure.
    return sealed ? encode(*sealed) : QString();
}

std::optional<QString> SecretProtector::unprotect(const QString &storedText)
{
    // Unprefixed text is returned as it is, so plain values can still be read.
    if (!isProtected(storedText))
        return storedText;
    const std::optional<QByteArray> sealed = decode(storedText);
    if (!sealed) {
        logLine(QStringLiteral("Cannot unprotect a stored value: it is not valid base64"));
        return std::nullopt;
    }
    const std::optional<QByteArray> plain = unprotectBytes(*sealed);
    // unprotectBytes has already logged the reason.
    if (!plain)
        return std::nullopt;
    return QString::fromUtf8(*plain);
}

} // namespace nv
