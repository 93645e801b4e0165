#pragma once

#include <QWidget>

class TForm2 : public QWidget
{
    Q_OBJECT

public:
    explicit TForm2(QWidget* parent = nullptr);
    ~TForm2() override;

    // Loads the found film's screen list picture.
    void LoadScreenlistExecute();
};

extern TForm2* Form2;
