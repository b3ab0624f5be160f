/*
 * Wraps an OpenSSL digest context in a stream that is fed with addData and finished once with
 * hexResult. A failure at any step clears m_ok, after which further data is ignored and the result
 * is empty. isSha256Hex checks the shape of a declared digest.
 */
#include "Sha256Stream.h"

#include <openssl/evp.h>

namespace nv {

void Sha256Stream::Free::operator()(evp_md_ctx_st *context) const { EVP_MD_CTX_free(context); }

Sha256Stream::Sha256Stream()
    : m_context(EVP_MD_CTX_new())
{
    m_ok = m_context && EVP_DigestInit_ex(m_context.get(), EVP_sha256(), nullptr) == 1;
}

Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::addData(QByteArrayView data)
{
    if (m_ok && !data.isEmpty())
        m_ok = EVP_DigestUpdate(m_context.get(), data.data(), size_t(data.size())) == 1;
}

QByteArray Sha256Stream::hexResult()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!m_ok || EVP_DigestFinal_ex(m_context.get(), digest, &length) != 1)
        return {};
    // A second call or later data would touch a finalised context, so the stream closes here.
    m_ok = false;
    return QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex();
}

bool isSha256Hex(const QString &text)
{
    if (text.size() != 64)
        return false;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F')))
            return false;
    }
    return true;
}

} // namespace nv
