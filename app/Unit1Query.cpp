#include "HttpExchange.h"
#include "ImageControl.h"
#include "QtPicture.h"
#include "SearchAnswer.h"
#include "SearchQuery.h"
#include "ShowMessage.h"
#include "Unit1.h"
#include "Unit2.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <stdexcept>

// Opening a screenshot, the search query and its answer.

namespace {

// A failure of the exchange or of the answer: the query reports them all alike.
class AnswerError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

QString required(const std::optional<QString>& value, const char* key)
{
    if (!value)
        throw AnswerError(std::string("The answer has no \"") + key + "\".");
    return *value;
}

QString readText(const SearchAnswer& answer, const char* key)
{
    return required(answer.text(QString::fromLatin1(key)), key);
}

// Counters wrap around like the 32-bit integers they are, instead of overflowing.
void increment(qint32& counter)
{
    counter = static_cast<qint32>(static_cast<quint32>(counter) + 1U);
}

} // namespace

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
        throw std::runtime_error(error.toStdString());
    ImageControl1->setBitmap(picture);
    if (ImageControl1->bitmap().width() < 1)
        return;
    SampleMode = false;
    ShowQueryImage(path);
}

void TForm1::ShowQueryImage(const QString& source)
{
    const QImage& picture = ImageControl1->bitmap();
    Label4->setText(QStringLiteral("[%1x%2] %3").arg(picture.width()).arg(picture.height()).arg(source));
    SendQueryExecute();
}

void TForm1::SendQueryExecute()
{
    // Outside the guarded part: a picture that cannot be described is reported as such,
    // and nothing is sent.
    const hm::ColorDescriptorResult descriptor =
        hm::ComputeColorDescriptor(ImageControl1->bitmap(), kQueryColumns, kQueryRows);
    if (!descriptor.ok())
        throw std::runtime_error(descriptor.error);

    try {
        const QList<hm::FormField> fields = MakeSearchFields(QString::fromStdString(descriptor.text()));
        const QString url = ChooseFindUrl(LanguageCode, FindUrlEn, FindUrlRu);
        const hm::HttpResult response = hm::PostForm(url, fields);
        if (!response.ok())
            throw AnswerError(response.error.toStdString());
        NetHTTPRequest1RequestCompleted(response);
    } catch (...) {
        ShowMessage(QStringLiteral("Connection error!"));
    }
}

void TForm1::NetHTTPRequest1RequestCompleted(const hm::HttpResult& response)
{
    const std::optional<SearchAnswer> parsed = SearchAnswer::parse(response.body, response.contentType);
    if (!parsed)
        throw AnswerError("The answer is not a JSON object.");
    const SearchAnswer& answer = *parsed;

    // Each key is read when its field is set, so a missing key stops the handling there
    // and what was done before it stays done.
    if (required(answer.jsonText(QStringLiteral("result")), "result") == QLatin1String("true")) {
        increment(QueryCount);
        increment(FoundCount);
        FilmFound = true;
        Edit1->setText(readText(answer, "title"));
        FilmTitle = Edit1->text();
        Edit2->setText(readText(answer, "duration"));
        Edit3->setText(readText(answer, "position"));
        Edit4->setText(readText(answer, "producer"));
        Edit5->setText(readText(answer, "country"));
        Edit6->setText(readText(answer, "creation_year"));
        Edit7->setText(readText(answer, "genre"));
        Memo1->setPlainText(readText(answer, "actors"));
        Memo2->setPlainText(readText(answer, "description"));
        ImdbLink = readText(answer, "imdb");
        Button1->setVisible(!ImdbLink.isEmpty());
        KinopoiskLink = readText(answer, "kinopoisk");
        Button2->setVisible(!KinopoiskLink.isEmpty());
        GroupBox12->setVisible(true);
        GroupBox11->setVisible(true);
        VideoId = ReadInteger(readText(answer, "video_id"));
        if (Form2 && Form2->isVisible() && FilmFound) {
            Form2->show();
            Form2->raise();
            Form2->LoadScreenlistExecute();
        }
    } else {
        FilmFound = false;
        for (QLineEdit* edit : {Edit1, Edit2, Edit3, Edit4, Edit5, Edit6, Edit7})
            edit->clear();
        Memo1->clear();
        Memo2->clear();
        GroupBox12->setVisible(false);
        GroupBox11->setVisible(false);
        const qint32 errorCode = ReadInteger(readText(answer, "error_code"));
        const QString errorMessage = readText(answer, "error_message");
        if (errorCode == 1) {
            increment(NotFoundCount);
            increment(QueryCount);
        }
        ShowMessage(errorMessage);
    }
    ShowStatusBarExecute();
}
