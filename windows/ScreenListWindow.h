#pragma once

#include <QWidget>

class QLabel;
class ScaledPicture;

namespace hm {
class SearchController;
struct PictureDownload;
} // namespace hm

// The screen list window: the picture of frames that the search service renders for the
// film last found.
class TForm2 : public QWidget
{
    Q_OBJECT

public:
    // The controller fetches the picture of the film its session last found.
    explicit TForm2(hm::SearchController& search, QWidget* parent = nullptr);
    ~TForm2() override;

    // Loads the found film's screen list picture. A failure shows "Connection error!" and
    // keeps the picture shown before.
    void LoadScreenlistExecute();
    // Shows the downloaded picture; throws when there is none.
    void NetHTTPRequest1RequestCompleted(const hm::PictureDownload& download);

    ScaledPicture* ImageControl1 = nullptr;
    // What went wrong with the last load, under the picture kept from before.
    QLabel* FailureLabel = nullptr;

protected:
    void changeEvent(QEvent* event) override;

private:
    void showFailure(const QString& reason);

    QString m_failureReason;
    hm::SearchController& m_search;
};
