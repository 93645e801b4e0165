#include "Pages.h"

namespace hm::service {
namespace {

const char* const kPageStyle =
    "<style>body{font-family:sans-serif;margin:2em;background:#f7f7f7;color:#222}"
    "table{border-collapse:collapse}td,th{padding:.3em .8em;border-bottom:1px solid #ccc;text-align:left;"
    "vertical-align:top}figure{display:inline-block;margin:.4em;text-align:center}"
    "img{max-width:320px;display:block}</style>";

std::string pageStart(const char* title)
{
    return std::string("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>") + title +
           "</title>" + kPageStyle + "</head><body><h1>" + title + "</h1>\n";
}

} // namespace

std::string HtmlEscape(const std::string& text)
{
    std::string escaped;
    escaped.reserve(text.size());
    for (const char character : text) {
        switch (character) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        case '\'':
            escaped += "&#39;";
            break;
        default:
            escaped += character;
        }
    }
    return escaped;
}

std::string HomePage(const Library& library)
{
    const std::vector<Film> films = library.films();
    std::string page = pageStart("Hollowmere film library");
    page += "<p>" + std::to_string(films.size()) + " films, " + std::to_string(library.frameCount()) +
            " described frames. <a href=\"/v4/samples/1.jpg\">Sample 1</a> of " +
            std::to_string(kSampleCount) + ".</p>\n";
    if (films.empty()) {
        page += "<p>The library is empty: index some videos with <code>hollowmere-index</code>.</p>";
    } else {
        page += "<table><tr><th>Title</th><th>Year</th><th>Duration</th><th>Director</th><th>Country</th>"
                "<th>Genre</th><th>Screen list</th></tr>\n";
        for (const Film& film : films) {
            const std::string id = std::to_string(film.id);
            page +=
                "<tr><td>" + HtmlEscape(film.english.title) +
                (film.russian.title.empty() ? ""
                                            : "<br><small>" + HtmlEscape(film.russian.title) + "</small>") +
                "</td><td>" + HtmlEscape(film.year) + "</td><td>" + FormatTimeCode(film.durationMs) +
                "</td><td>" + HtmlEscape(film.english.director) + "</td><td>" +
                HtmlEscape(film.english.country) + "</td><td>" + HtmlEscape(film.english.genre) +
                "</td><td><a href=\"/v4/en/show_picture.php?id=" + id +
                "\">English</a> · <a href=\"/v4/ru/show_picture.php?id=" + id + "\">Русский</a></td></tr>\n";
        }
        page += "</table>";
    }
    page += "\n</body></html>\n";
    return page;
}

std::string FramesPage(const Library& library)
{
    const std::vector<StillEntry> stills = library.stills();
    // The samples take the first hundred stills; the page shows the others, or all of
    // them when the library is too small to have others.
    const std::size_t first = stills.size() > static_cast<std::size_t>(kSampleCount) ? kSampleCount : 0;
    std::string page = pageStart("More sample frames");
    page += "<p>Save a frame and open it in Hollowmere.</p>\n";
    if (first >= stills.size())
        page += "<p>There are no frames yet.</p>";
    for (std::size_t index = first; index < stills.size(); ++index) {
        // No caption: naming the film would spoil the sample.
        page += "<figure><img src=\"/frames/" + std::to_string(stills[index].id) +
                ".jpg\" alt=\"\" loading=\"lazy\"></figure>\n";
    }
    page += "</body></html>\n";
    return page;
}

} // namespace hm::service
