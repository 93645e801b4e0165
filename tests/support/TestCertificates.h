#pragma once

#include <QString>
#include <QTemporaryDir>

namespace hm::test {

// Certificates made for one test with openssl, in a temporary folder of their own: authorities,
// and server certificates that an authority signs or that sign themselves. Each file is
// file(name + ".pem") with its key in file(name + ".key").
//
//     hm::test::TestCertificates certificates;
//     QVERIFY2(certificates.makeAuthority("ca"), qPrintable(certificates.errorString()));
//     QVERIFY(certificates.makeServerCertificate("server", "ca"));
//     ... serve with file("server.pem") and file("server.key"), trust file("ca.pem") ...
class TestCertificates
{
public:
    // Which names a server certificate is for.
    enum class Names {
        Loopback,  // 127.0.0.1 and localhost
        OtherHost, // a host name that no test connects to
    };

    TestCertificates();

    bool makeAuthority(const QString& name);
    // Signed by the authority of that name, or by itself when authority is empty (a
    // certificate that is its own authority, for a client told to trust it).
    bool makeServerCertificate(const QString& name, const QString& authority, Names names = Names::Loopback);

    QString file(const QString& fileName) const;
    QString errorString() const { return m_error; }

private:
    bool run(const QStringList& arguments);
    bool writeFile(const QString& fileName, const QByteArray& content);

    QTemporaryDir m_folder;
    QString m_error;
};

// The service tests' certificate: folder/cert.pem and folder/key.pem, its own authority, for
// 127.0.0.1 and localhost.
bool MakeSelfSignedCertificate(const QString& folder, QString* error = nullptr);

} // namespace hm::test
