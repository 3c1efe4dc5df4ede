// otpauth URIs on arbitrary text: parse may refuse only with a FormatError, and what it reads
// builds into a URI that reads back to the same fields whenever the label survives the trip.
#include "core/errors.h"
#include "transfer/otpauth_uri.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        const quillkey::Account account = quillkey::OtpauthUri::parse(text);
        const QString uri = quillkey::OtpauthUri::build(account);
        // A built URI is always a URI this parser splits; only the label's own text can refuse
        // ("%" left after decoding) or change (":" and spaces around the parts).
        try {
            const quillkey::Account again = quillkey::OtpauthUri::parse(uri);
            if (again.secret() != account.secret() || again.algorithm() != account.algorithm()
                || again.digits() != account.digits() || again.period() != account.period()) {
                __builtin_trap();
            }
        } catch (const quillkey::FormatError&) {
            if (!account.name().contains(u'%') && !account.issuer().contains(u'%')) {
                __builtin_trap();
            }
        }
    } catch (const quillkey::FormatError&) { }
    return 0;
}
