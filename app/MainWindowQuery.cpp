#include "Application.h"
#include "ImageControl.h"
#include "MainWindow.h"
#include "QtPicture.h"
#include "ScreenListWindow.h"
#include "ShowMessage.h"

#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <cstdio>
#include <stdexcept>

// Opening a screenshot, the search query and its answer.

void TForm1::MenuItem2Click()
{
    if (OpenDialog1->execute(this))
        LoadScreenshotFile();
}

void TForm1::LoadScreenshotFile()
{
    const QString path = OpenDialog1->fileName();
    QString error;
    const QImage picture = hm::ReadPictureFile(path, &error);
    // The previous picture, caption and result stay as they were.
    if (picture.isNull())
        throw DetailedError(error, QDir::toNativeSeparators(path));
    ImageControl1->setBitmap(picture);
    if (ImageControl1->bitmap().width() < 1)
        return;
    m_session->SampleMode = false;
    ShowQueryImage(path);
}

void TForm1::ShowQueryImage(const QString& source)
{
    const QString caption = hm::SearchController::caption(ImageControl1->bitmap(), source);
    Label4->setText(caption);
    // The label may show it shortened.
    Label4->setToolTip(caption);
    SendQueryExecute();
}

void TForm1::SendQueryExecute()
{
    const hm::SearchOutcome outcome = m_search.search(ImageControl1->bitmap());
    // A picture that cannot be described is reported as such; nothing was sent.
    if (outcome.failure == hm::SearchOutcome::Failure::Picture)
        throw std::runtime_error(outcome.failureText.toStdString());
    try {
        NetHTTPRequest1RequestCompleted(outcome);
    } catch (const std::exception& error) {
        // The message stays the same for every failure; the reason goes beside it.
        const QString reason = QString::fromLocal8Bit(error.what());
        std::fprintf(stderr, "hollowmere: Connection error! %s\n", reason.toLocal8Bit().constData());
        ShowMessage(QStringLiteral("Connection error!"), reason);
    } catch (...) {
        ShowMessage(QStringLiteral("Connection error!"));
    }
}

void TForm1::NetHTTPRequest1RequestCompleted(const hm::SearchOutcome& outcome)
{
    using hm::FilmKey;
    const hm::FilmDetails& film = outcome.film;
    if (outcome.answer == hm::SearchOutcome::Answer::Film) {
        // The fields of the keys read before a missing one are shown; the rest stay as they were.
        const std::pair<QLineEdit*, const QString*> fields[] = {
            {Edit1, &film.title},    {Edit2, &film.duration}, {Edit3, &film.position},
            {Edit4, &film.producer}, {Edit5, &film.country},  {Edit6, &film.creationYear},
            {Edit7, &film.genre},
        };
        int key = 0;
        for (const auto& [edit, text] : fields) {
            if (!outcome.hasFilmKey(static_cast<FilmKey>(key++)))
                break;
            edit->setText(*text);
            // The start of a long text, not its end; all of it on hover.
            edit->setCursorPosition(0);
            edit->setToolTip(*text);
        }
        if (outcome.hasFilmKey(FilmKey::Actors))
            Memo1->setPlainText(film.actors);
        if (outcome.hasFilmKey(FilmKey::Description))
            Memo2->setPlainText(film.description);
        if (outcome.hasFilmKey(FilmKey::Imdb))
            Button1->setVisible(!film.imdbLink.isEmpty());
        if (outcome.hasFilmKey(FilmKey::Kinopoisk)) {
            Button2->setVisible(!film.kinopoiskLink.isEmpty());
            GroupBox12->setVisible(true);
            GroupBox11->setVisible(true);
        }
        if (!outcome.ok())
            throw std::runtime_error(outcome.failureText.toStdString());
        ShowSimilarity(film.similarity);
        if (m_screenList && m_screenList->isVisible() && m_session->FilmFound) {
            m_screenList->show();
            m_screenList->raise();
            m_screenList->LoadScreenlistExecute();
        }
    } else if (outcome.answer == hm::SearchOutcome::Answer::NoFilm) {
        for (QLineEdit* edit : {Edit1, Edit2, Edit3, Edit4, Edit5, Edit6, Edit7}) {
            edit->clear();
            edit->setToolTip(QString());
        }
        Memo1->clear();
        Memo2->clear();
        GroupBox12->setVisible(false);
        GroupBox11->setVisible(false);
        ShowSimilarity(std::nullopt);
        if (!outcome.ok())
            throw std::runtime_error(outcome.failureText.toStdString());
        ShowMessage(outcome.errorMessage);
    } else {
        throw std::runtime_error(outcome.failureText.toStdString());
    }
    ShowStatusBarExecute();
}
