#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <memory>

struct evp_md_ctx_st;

namespace nv {

// Incremental SHA-256 through OpenSSL, which uses the CPU's SHA instructions: several times faster than
// QCryptographicHash on multi-GiB videos.
class Sha256Stream
{
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream &) = delete;
    Sha256Stream &operator=(const Sha256Stream &) = delete;

    void addData(QByteArrayView data);
    // Lower-case hex digest; empty when the digest could not be computed. Ends the stream.
    QByteArray hexResult();

private:
    struct Free
    {
        void operator()(evp_md_ctx_st *context) const;
    };
    std::unique_ptr<evp_md_ctx_st, Free> m_context;
    bool m_ok = false;
};

// True for 64 hexadecimal digits: the only declared digest worth comparing.
bool isSha256Hex(const QString &text);

} // namespace nv
