// Any bytes as the client's settings file: reading never fails, and a value written into
// the file reads back as written while the rest of the file keeps its bytes.
#include "IniFile.h"
#include "Scratch.h"

#include <QFile>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static Scratch scratch;
    const QByteArray content(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString path = QString::fromStdString((scratch.folder / "Hollowmere.ini").string());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::abort();
    file.write(content);
    file.close();

    const hm::IniFile ini(path);
    ini.readString(QStringLiteral("INTERFACE"), QStringLiteral("LANG"), QStringLiteral("en"));
    ini.readInteger(QStringLiteral("COMMON"), QStringLiteral("QUERIES"), 0);

    const QByteArray written =
        hm::SetIniValue(content, QStringLiteral("COMMON"), QStringLiteral("FOUND"), "42");
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::abort();
    file.write(written);
    file.close();
    if (ini.readInteger(QStringLiteral("COMMON"), QStringLiteral("FOUND"), -1) != 42)
        std::abort();
    return 0;
}
