#pragma once

#include <QWidget>

class QGroupBox;
class QLabel;
class QListWidget;
class QPushButton;

namespace hm {
class Session;
}

// The samples window: the hundred sample names the search service publishes. Choosing one
// (double click, or the main window's "<" and ">" while a sample is shown) emits
// sampleChosen, on which the main window downloads and searches it.
class TForm5 : public QWidget
{
    Q_OBJECT

public:
    // The session gives the address of the page of further samples.
    explicit TForm5(const hm::Session& session, QWidget* parent = nullptr);
    ~TForm5() override;

    void FormShow();
    void ListBox1DblClick();
    void PreviousImageExecute();
    void NextImageExecute();
    void Button1Click();
    void Button2Click();

    // The row of the selected sample; -1 when none is selected.
    int ItemIndex() const;

    QGroupBox* GroupBox1 = nullptr;
    QListWidget* ListBox1 = nullptr;
    QWidget* ToolBar1 = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;
    // Says that no program took the page of further samples.
    QLabel* LinkFailureLabel = nullptr;

signals:
    void sampleChosen(const QString& sampleName);

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void retranslateUi();
    void selectAndDownload(int row);
    void downloadSelected();

    const hm::Session& m_session;
};
