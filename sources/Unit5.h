#pragma once

#include <QWidget>

#include <functional>

class QGroupBox;
class QListWidget;
class QPushButton;

// The samples window: the hundred sample names the search service publishes. Choosing one
// (double click, or the main window's "<" and ">" while a sample is shown) has the main
// window download and search it.
class TForm5 : public QWidget
{
    Q_OBJECT

public:
    explicit TForm5(QWidget* parent = nullptr);
    ~TForm5() override;

    void FormShow();
    void ListBox1DblClick();
    void PreviousImageExecute();
    void NextImageExecute();
    void Button1Click();
    void Button2Click();

    // The row of the selected sample; -1 when none is selected.
    int ItemIndex() const;

    // The main window sits above this library, so it installs what this window asks of it:
    // downloading a sample by name, and the address of the page of further samples.
    using DownloadSampleHandler = std::function<void(const QString& sampleName)>;
    using AddressProvider = std::function<QString()>;
    // Each returns the one installed before (tests put it back).
    static DownloadSampleHandler SetDownloadSampleHandler(DownloadSampleHandler handler);
    static AddressProvider SetFramesPageUrlProvider(AddressProvider provider);

    QGroupBox* GroupBox1 = nullptr;
    QListWidget* ListBox1 = nullptr;
    QWidget* ToolBar1 = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void retranslateUi();
    void selectAndDownload(int row);
    void downloadSelected();
};

extern TForm5* Form5;
