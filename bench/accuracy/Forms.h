#pragma once

#include <QImage>
#include <string>
#include <vector>

// The forms in which users make screenshots of a playing film, all in one place: the
// accuracy benchmark describes every screenshot in each of them.
struct ScreenshotForm
{
    std::string name;
    double goal; // share of screenshots of films in the library that must be answered rightly
    QImage (*make)(const QImage& picture);
};

const std::vector<ScreenshotForm>& ScreenshotForms();
