/*
 * Makes short-lived test certificates by running the openssl program in a temporary folder. The
 * constructor writes the request configuration that each "req" call needs, and the make functions
 * build argument lists for run(). An authority must be made before a certificate it signs, because
 * signing reads its .pem and .key files. A failed step leaves its reason in m_error.
 */
#include "TestCertificates.h"

#include <QFile>
#include <QProcess>

namespace hm::test {

namespace {

// Enough of the openssl configuration for "req" to run without the system one.
const char kRequestConfig[] = "[req]\ndistinguished_name = dn\nprompt = no\n[dn]\nCN = unused\n";

// The key is left unencrypted, so openssl asks for no passphrase. TestHttpsPeer::start() loads it
// as QSsl::Ec, so another key type needs a change there too.
const QStringList kEcKey = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};

QString subjectNames(TestCertificates::Names names)
{
    return names == TestCertificates::Names::OtherHost
               ? QStringLiteral("subjectAltName=DNS:wrong-host.invalid")
               : QStringLiteral("subjectAltName=IP:127.0.0.1,DNS:localhost");
}

} // namespace

TestCertificates::TestCertificates()
{
    if (!m_folder.isValid())
        m_error = QStringLiteral("No temporary folder: %1").arg(m_folder.errorString());
    else
        writeFile("req.cnf", kRequestConfig);
}

QString TestCertificates::file(const QString& fileName) const
{
    return m_folder.filePath(fileName);
}

bool TestCertificates::writeFile(const QString& fileName, const QByteArray& content)
{
    QFile out(file(fileName));
    if (!out.open(QIODevice::WriteOnly) || out.write(content) != content.size()) {
        m_error = QStringLiteral("Cannot write %1").arg(out.fileName());
        return false;
    }
    return true;
}

bool TestCertificates::run(const QStringList& arguments)
{
    // Returns without touching m_error, which keeps the constructor's message about the folder.
    if (!m_folder.isValid())
        return false;
    QProcess openssl;
    // The arguments name files without a path, such as "req.cnf", and openssl finds them through
    // this directory.
    openssl.setWorkingDirectory(m_folder.path());
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"), arguments);
    // An openssl that cannot be started also ends here, since waitForFinished() then returns
    // false.
    if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit ||
        openssl.exitCode() != 0) {
        m_error =
            QStringLiteral("openssl %1 failed: %2 %3")
                .arg(arguments.join(' '), openssl.errorString(), QString::fromLocal8Bit(openssl.readAll()));
        return false;
    }
    return true;
}

bool TestCertificates::makeAuthority(const QString& name)
{
    return run(QStringList{"req", "-config", "req.cnf", "-x509"} + kEcKey +
               QStringList{"-keyout", name + ".key", "-out", name + ".pem", "-days", "2", "-subj",
                           "/CN=Hollowmere test authority " + name, "-addext",
                           "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"});
}

bool TestCertificates::makeServerCertificate(const QString& name, const QString& authority, Names names)
{
    if (authority.isEmpty()) {
        return run(QStringList{"req", "-config", "req.cnf", "-x509"} + kEcKey +
                   QStringList{"-keyout", name + ".key", "-out", name + ".pem", "-days", "2", "-subj",
                               "/CN=localhost", "-addext", subjectNames(names), "-addext",
                               "basicConstraints=critical,CA:TRUE"});
    }
    // Three steps, each run only if the one before succeeded: the extension file, the signing
    // request, the signature. The extensions are given at the signature because "x509 -req" does
    // not by default take them over from the request.
    return writeFile(name + ".ext",
                     (subjectNames(names) + "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
                         .toUtf8()) &&
           run(QStringList{"req", "-config", "req.cnf", "-new"} + kEcKey +
               QStringList{"-keyout", name + ".key", "-out", name + ".csr", "-subj",
                           "/CN=Hollowmere test peer"}) &&
           run({"x509", "-req", "-in", name + ".csr", "-CA", authority + ".pem", "-CAkey", authority + ".key",
                "-CAcreateserial", "-days", "2", "-extfile", name + ".ext", "-out", name + ".pem"});
}

bool MakeSelfSignedCertificate(const QString& folder, QString* error)
{
    TestCertificates certificates;
    const bool made = certificates.makeServerCertificate("server", QString());
    bool copied = made;
    // When the certificate was not made, copied starts false and the loop ends at once, leaving
    // the folder's old files alone.
    for (const auto& [from, to] : {std::pair{"server.pem", "cert.pem"}, {"server.key", "key.pem"}}) {
        if (!copied)
            break;
        // QFile::copy() does not overwrite, so a file from an earlier run has to go first.
        QFile::remove(folder + '/' + to);
        copied = QFile::copy(certificates.file(from), folder + '/' + to);
    }
    if (error != nullptr && !copied)
        *error = made ? QStringLiteral("Cannot copy the certificate to %1").arg(folder)
                      : certificates.errorString();
    return copied;
}

} // namespace hm::test
