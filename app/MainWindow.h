#pragma once

#include "InterfaceLanguage.h"
#include "OpenDialog.h"
#include "SearchController.h"
#include "Session.h"
#include "SessionSettings.h"
#include "WindowGeometry.h"

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>

class ImageControl;
class QAction;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QStatusBar;
class QTimer;
class QWidget;
class TForm2;
class TForm3;
class TForm5;
namespace hm {
struct IncomingPicture;
}

// The main window. It owns the session of the run and the core objects that work on it; the
// secondary windows are handed to it once they exist.
class TForm1 : public QMainWindow
{
    Q_OBJECT

public:
    // Without a session the window starts one with the start values of a run.
    explicit TForm1(std::unique_ptr<hm::Session> session = nullptr, QWidget* parent = nullptr);
    ~TForm1() override;

    hm::Session& session() const { return *m_session; }
    hm::SearchController& search() { return m_search; }
    hm::SessionSettings& settings() { return m_settings; }

    // The screen list, About and samples windows, which the main window shows and steps.
    void setSecondaryWindows(TForm2* screenList, TForm3* about, TForm5* samples);
    // A picture to search for once the start-up timer has read the settings (the command
    // line's, as a file manager's "Open with" passes it).
    void setStartPicture(const QString& path) { m_startPicture = path; }

    // Main window, start-up and end.
    void FormResize();
    void Timer1Timer();
    void MenuItem4Click();

    // Screenshot, query and answer.
    void MenuItem2Click();
    void SendQueryExecute();
    // Shows what a search gave: the film, or the service's message, or the connection error.
    void NetHTTPRequest1RequestCompleted(const hm::SearchOutcome& outcome);
    // Loads the file OpenDialog1 names as the query picture and searches for it.
    void LoadScreenshotFile();
    // Captions the query picture with its size and source, then searches for it.
    void ShowQueryImage(const QString& source);

    // Pictures from the clipboard, a drop or the screen.
    void PasteExecute();
    void CaptureExecute();
    // Searches what a paste or a drop offered; origin names picture data in the caption.
    void TakeIncomingPicture(const hm::IncomingPicture& picture, const QString& origin,
                             const QString& nothingMessage);
    // Shows a picture that came from no file and searches for it.
    void ShowPicture(const QImage& picture, const QString& source);

    // Folder stepping, samples, screen list.
    void PreviousImageExecute();
    void NextImageExecute();
    void Button9Click();
    void Button10Click();
    void MenuItem38Click();
    void DownloadSampleExecute();
    void NetHTTPRequest2RequestCompleted(const hm::PictureDownload& download);
    void Button3Click();

    // Settings, statistics, languages.
    void ShowStatusBarExecute();
    void ReadINIFileExecute();
    void WriteINIFileExecute();
    void MenuItem25Click();
    void MenuItem6Click();
    void MenuItem7Click();

    // External links and About.
    void Button1Click();
    void Button2Click();
    void Button4Click();
    void Button5Click();
    void Button6Click();
    void Button7Click();
    void Button8Click();
    void MenuItem22Click();
    void MenuItem24Click();
    void MenuItem28Click();
    void MenuItem30Click();
    void MenuItem31Click();
    void MenuItem33Click();
    void MenuItem34Click();
    void MenuItem36Click();
    void MenuItem9Click();
    // Opens url in the desktop's program for it; says so in the status bar when none did.
    void OpenLink(const QString& url);

    // Controls, named as the design names them.
    QGroupBox* GroupBox13 = nullptr;
    QPushButton* Button9 = nullptr;
    ImageControl* ImageControl1 = nullptr;
    QPushButton* Button10 = nullptr;
    QLabel* Label4 = nullptr;
    QScrollArea* ResultsArea = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QWidget* Panel3 = nullptr;
    QWidget* Panel4 = nullptr;
    QGroupBox* GroupBox2 = nullptr;
    QGroupBox* GroupBox3 = nullptr;
    QGroupBox* GroupBox4 = nullptr;
    QGroupBox* GroupBox5 = nullptr;
    QGroupBox* GroupBox6 = nullptr;
    QGroupBox* GroupBox7 = nullptr;
    QGroupBox* GroupBox8 = nullptr;
    QGroupBox* GroupBox9 = nullptr;
    QGroupBox* GroupBox10 = nullptr;
    QGroupBox* GroupBox11 = nullptr;
    QGroupBox* GroupBox12 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QLineEdit* Edit2 = nullptr;
    QLineEdit* Edit3 = nullptr;
    QLineEdit* Edit4 = nullptr;
    QLineEdit* Edit5 = nullptr;
    QLineEdit* Edit6 = nullptr;
    QLineEdit* Edit7 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QPlainTextEdit* Memo2 = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;
    QPushButton* Button3 = nullptr;
    QPushButton* Button4 = nullptr;
    QPushButton* Button5 = nullptr;
    QPushButton* Button6 = nullptr;
    QPushButton* Button7 = nullptr;
    QPushButton* Button8 = nullptr;
    QStatusBar* StatusBar1 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QAction* MenuItem25 = nullptr;
    QTimer* Timer1 = nullptr;
    // Screenshot, query and answer: the screenshot file chooser.
    OpenDialog* OpenDialog1 = new OpenDialog(
        QStringLiteral("OpenDialog1"),
        QStringLiteral("Images (*.jpg;*.jpeg;*.png;*.bmp)|*.jpg;*.jpeg;*.png;*.bmp|All files (*.*)|*.*"),
        this);

    // Main menu: the menus are QMenu objects, the entries and separators QAction objects.
    QMenu* MenuItem1 = nullptr;
    QAction* MenuItem2 = nullptr;
    QAction* MenuItem3 = nullptr;
    QAction* MenuItem4 = nullptr;
    QMenu* MenuItem37 = nullptr;
    QAction* MenuItem38 = nullptr;
    QMenu* MenuItem5 = nullptr;
    QAction* MenuItem6 = nullptr;
    QAction* MenuItem7 = nullptr;
    QMenu* MenuItem10 = nullptr;
    QAction* MenuItem16 = nullptr;
    QAction* MenuItem17 = nullptr;
    QAction* MenuItem18 = nullptr;
    QAction* MenuItem19 = nullptr;
    QAction* MenuItem20 = nullptr;
    QMenu* MenuItem11 = nullptr;
    QAction* MenuItem12 = nullptr;
    QAction* MenuItem13 = nullptr;
    QAction* MenuItem14 = nullptr;
    QAction* MenuItem15 = nullptr;
    QMenu* MenuItem8 = nullptr;
    QAction* MenuItem9 = nullptr;
    QAction* MenuItem21 = nullptr;
    QAction* MenuItem22 = nullptr;
    QAction* MenuItem24 = nullptr;
    QAction* MenuItem23 = nullptr;
    QAction* MenuItem28 = nullptr;
    QAction* MenuItem29 = nullptr;
    QAction* MenuItem30 = nullptr;
    QAction* MenuItem31 = nullptr;
    QAction* MenuItem32 = nullptr;
    QAction* MenuItem33 = nullptr;
    QAction* MenuItem34 = nullptr;
    QAction* MenuItem35 = nullptr;
    QAction* MenuItem36 = nullptr;

    // Beyond the design: Edit > Paste, File > Capture screen region, the picture's menu and
    // the answer's similarity.
    QMenu* MenuEdit = nullptr;
    QAction* PasteAction = nullptr;
    QAction* CaptureAction = nullptr;
    QMenu* PictureMenu = nullptr;
    QLabel* SimilarityLabel = nullptr;
    // Keys beyond the design: F10 opens the menu bar, Alt+Left and Alt+Right step as "<"
    // and ">" do.
    QAction* MenuBarAction = nullptr;
    QAction* PreviousPictureAction = nullptr;
    QAction* NextPictureAction = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void buildLayout();
    QGroupBox* buildQueryPicture(QWidget* parent);
    QScrollArea* buildResults(QWidget* parent);
    QWidget* buildFilmFields(QWidget* parent);
    QWidget* buildFilmTexts(QWidget* parent);
    void buildStatusBar();
    void fitResultsHeight();
    // The size limits as far as the screen's available area allows.
    void fitToScreen();
    void buildMenus();
    void connectHandlers();
    void retranslateUi();
    // Alt+letter for every menu of the menu bar, in the language shown.
    void assignMenuMnemonics();
    void buildPictureSources();
    void retranslatePictureSources();
    // A picture, a picture file or a picture's address: what Paste searches for.
    bool clipboardHoldsPicture() const;
    void ShowSimilarity(const std::optional<int>& similarity);
    void switchLanguage(const QString& code);
    // "<" (-1) and ">" (1).
    void stepPicture(int step);
    bool FormCloseQuery();

    // Declared first: everything below works on it.
    std::unique_ptr<hm::Session> m_session;
    hm::SearchController m_search;
    hm::SessionSettings m_settings;
    hm::InterfaceTranslation m_translation;
    QPointer<TForm2> m_screenList;
    QPointer<TForm3> m_about;
    QPointer<TForm5> m_samples;

    bool m_resizing = false;
    bool m_shownBefore = false;
    hm::WindowLimits m_limits;
    // Set by File > Exit once it has written the settings: quitting closes this window, and
    // its close query must not write them a second time.
    bool m_settingsWrittenForExit = false;
    QString m_startPicture;
};
