/*
 * Declares a window whose child widgets are public pointers, null until the constructor creates
 * them and then owned by Qt's parent tree.
 */
#pragma once

#include <QWidget>

class QGroupBox;
class QLabel;
class QPushButton;
class QScrollArea;

// The About window: banner, name, version, description and rights notice.
class TForm3 : public QWidget
{
    Q_OBJECT

public:
    explicit TForm3(QWidget* parent = nullptr);
    ~TForm3() override;

    void Button1Click();

    QScrollArea* ImageViewer1 = nullptr;
    // Also serves changeEvent as the sign that there are texts to translate.
    QGroupBox* GroupBox1 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QPushButton* Button1 = nullptr;

protected:
    void changeEvent(QEvent* event) override;

private:
    void retranslateUi();
};
