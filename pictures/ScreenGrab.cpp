/*
 * Takes a still picture of the screen, through Qt where the platform lets it and otherwise through
 * the desktop portal. GrabScreen tries the first way and falls back to the second. The portal
 * answers in two steps: first the reply to the method call, later a Response signal with the
 * picture's address, which PortalResponse stores while a local event loop waits for it. Failures
 * come back as translated text in ScreenGrabResult::error.
 */
#include "ScreenGrab.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPixmap>
#include <QRandomGenerator>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>

namespace hm {
namespace {

// The context the translations of these texts are found under.
struct Texts
{
    Q_DECLARE_TR_FUNCTIONS(hm::ScreenGrab)
};

// Receives the portal's answer to one screenshot request.
class PortalResponse : public QObject
{
    Q_OBJECT

public:
    uint code = 2; // the portal's "other" outcome, until an answer arrives
    QVariantMap results;
    // Tells a portal that stayed silent from one that answered with code 2.
    bool answered = false;

signals:
    void arrived();

public slots:
    // The fields are set before arrived(), which ends the loop whose caller reads them. The
    // parameter types have to agree with the SLOT() text below, which is compared at run time and
    // not by the compiler.
    void onResponse(uint response, const QVariantMap& answer)
    {
        code = response;
        results = answer;
        answered = true;
        emit arrived();
    }
};

// The user may have to confirm the screenshot in a dialog of the desktop's.
constexpr int kPortalAnswerMs = 120000;

ScreenGrabResult grabThroughPortal()
{
    ScreenGrabResult result;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        result.error = Texts::tr("There is no D-Bus session bus to reach the desktop portal.");
        return result;
    }

    const QString service = QStringLiteral("org.freedesktop.portal.Desktop");
    // A random token keeps the paths of two requests apart.
    const QString token = QStringLiteral("hollowmere%1").arg(QRandomGenerator::global()->generate());
    // The request's path holds the caller's bus name in a changed form: ":1.42" loses its colon
    // and becomes "1_42", so the path ends in /request/1_42/ and the token.
    QString sender = bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString requestPath =
        QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);

    // Subscribed before the call, so an answer that comes at once is not missed.
    PortalResponse response;
    bus.connect(service, requestPath, QStringLiteral("org.freedesktop.portal.Request"),
                QStringLiteral("Response"), &response, SLOT(onResponse(uint, QVariantMap)));

    QDBusMessage call = QDBusMessage::createMethodCall(
        service, QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.Screenshot"), QStringLiteral("Screenshot"));
    call << QString()
         << QVariantMap{{QStringLiteral("handle_token"), token},
                        {QStringLiteral("interactive"), false},
                        {QStringLiteral("modal"), true}};
    // Ten seconds for the portal to take the request; the user's time to confirm it is counted
    // separately below.
    const QDBusMessage reply = bus.call(call, QDBus::Block, 10000);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        bus.disconnect(service, requestPath, QStringLiteral("org.freedesktop.portal.Request"),
                       QStringLiteral("Response"), &response, SLOT(onResponse(uint, QVariantMap)));
        result.error = Texts::tr("The desktop portal's screenshot service is not available: %1")
                           .arg(reply.errorMessage());
        return result;
    }

    // With the answer already here, arrived() would not come again and the loop would run to its
    // time limit.
    if (!response.answered) {
        QEventLoop loop;
        QObject::connect(&response, &PortalResponse::arrived, &loop, &QEventLoop::quit);
        QTimer::singleShot(kPortalAnswerMs, &loop, &QEventLoop::quit);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    bus.disconnect(service, requestPath, QStringLiteral("org.freedesktop.portal.Request"),
                   QStringLiteral("Response"), &response, SLOT(onResponse(uint, QVariantMap)));

    // Still unanswered after the loop means that the timer ended it.
    if (!response.answered) {
        result.error = Texts::tr("The desktop portal did not answer the screenshot request.");
        return result;
    }
    if (response.code != 0) {
        result.error = Texts::tr("The desktop did not allow the screenshot.");
        return result;
    }
    const QUrl uri(response.results.value(QStringLiteral("uri")).toString());
    // The image is emptied on failure, so an error never comes with a picture.
    if (!uri.isLocalFile() || !result.image.load(uri.toLocalFile())) {
        result.error = Texts::tr("The desktop portal's screenshot could not be read.");
        result.image = {};
    }
    return result;
}

} // namespace

ScreenGrabResult GrabScreen(QScreen* screen)
{
    ScreenGrabResult result;
    const bool wayland = QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
    // Without a screen there is nothing for Qt to grab, and a null pixmap means that the grab
    // failed; both cases go on to the portal.
    if (!wayland && screen) {
        const QPixmap grabbed = screen->grabWindow(0);
        if (!grabbed.isNull()) {
            result.image = grabbed.toImage();
            return result;
        }
    }
    result = grabThroughPortal();
    // On Wayland the portal is the one way tried, so its own error is enough; elsewhere the text
    // says that both ways failed and carries the portal's reason in brackets.
    if (!result.ok() && !wayland)
        result.error =
            Texts::tr("The screen cannot be captured here: neither the X11 screen grab nor the desktop "
                      "portal's Screenshot interface is available (%1)")
                .arg(result.error);
    return result;
}

} // namespace hm

#include "ScreenGrab.moc"
