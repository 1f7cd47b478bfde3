#include "platform/Ansi1252.h"

#include <cerrno>
#include <iconv.h>
#include <stdexcept>

namespace {

// iconv descriptors are not shareable between threads: one per conversion call.
class Iconv {
public:
    Iconv(const char* to, const char* from) : cd_(iconv_open(to, from))
    {
        if (cd_ == reinterpret_cast<iconv_t>(-1))
            throw std::runtime_error("Conversion Windows-1252 indisponible sur ce système");
    }
    ~Iconv() { iconv_close(cd_); }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    iconv_t get() const { return cd_; }

private:
    iconv_t cd_;
};

// Length of the UTF-8 sequence that starts with `lead` (1 for a stray byte).
int utf8Length(unsigned char lead)
{
    if (lead >= 0xF0) return 4;
    if (lead >= 0xE0) return 3;
    if (lead >= 0xC0) return 2;
    return 1;
}

} // namespace

namespace Ansi1252 {

QByteArray Encode(const QString& text)
{
    QByteArray in = text.toUtf8(); // a lone surrogate arrives as U+FFFD, which has no 1252 form
    QByteArray out;
    out.resize(in.size()); // never more bytes than UTF-8 (one per character at most)
    Iconv cv("WINDOWS-1252", "UTF-8");
    char* src = in.data();
    size_t srcLeft = static_cast<size_t>(in.size());
    char* dst = out.data();
    size_t dstLeft = static_cast<size_t>(out.size());
    while (srcLeft > 0) {
        if (iconv(cv.get(), &src, &srcLeft, &dst, &dstLeft) != static_cast<size_t>(-1)) break;
        if (errno != EILSEQ && errno != EINVAL) throw std::runtime_error("Conversion Windows-1252 impossible");
        // One character without a form: one "?" in its place, and on with the next one.
        const size_t skip = std::min<size_t>(static_cast<size_t>(utf8Length(static_cast<unsigned char>(*src))), srcLeft);
        src += skip;
        srcLeft -= skip;
        *dst++ = '?';
        --dstLeft;
    }
    out.resize(static_cast<qsizetype>(dst - out.data()));
    return out;
}

QString Decode(const QByteArray& bytes)
{
    // The 0x80-0x9F row is where Windows-1252 differs from Latin-1.
    static const char16_t high[32] = {0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
                                      0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};
    QString s;
    s.reserve(bytes.size());
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        s += (b >= 0x80 && b < 0xA0) ? QChar(high[b - 0x80]) : QChar(b);
    }
    return s;
}

} // namespace Ansi1252
