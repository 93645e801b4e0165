// Any bytes as the service's answer, under a few Content-Types: read without failing, and
// every key it reports present has a JSON text and a text.
#include "SearchAnswer.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray body(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    for (const char* contentType : {"application/json; charset=utf-8", "", "text/html; charset=windows-1251",
                                    "application/json; charset=nonsense"}) {
        const std::optional<SearchAnswer> answer = SearchAnswer::parse(body, contentType);
        if (!answer)
            continue;
        for (const char* key : {"result", "title", "video_id", "error_code", "error_message", ""}) {
            const QString name = QString::fromLatin1(key);
            if (answer->contains(name) != answer->jsonText(name).has_value() ||
                answer->contains(name) != answer->text(name).has_value())
                std::abort();
        }
        ReadInteger(answer->text(QStringLiteral("video_id")).value_or(QString()));
    }
    return 0;
}
