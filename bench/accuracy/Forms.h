#pragma once

#include <QImage>
#include <random>
#include <string>
#include <vector>

// The forms in which users make screenshots of a playing film, all in one place: the
// accuracy benchmark describes every screenshot in each of them. A form draws its own
// parameters (bar height, strip widths, crop, subtitle lines...) from the generator it is
// given, one draw per screenshot.
struct ScreenshotForm
{
    std::string name;
    double goal; // share of screenshots of films in the library that must be answered rightly
    QImage (*make)(const QImage& picture, std::mt19937& random);
};

const std::vector<ScreenshotForm>& ScreenshotForms();
