/*
 * Builds the service's HTML as strings. The library and frames pages are put together in code from
 * a shared head, while the search page starts from a compiled-in template whose marks are filled
 * in. The library section is one fragment used by both the library page and the search page, so a
 * change to it shows in both. Film texts pass through HtmlEscape on their way into the table.
 */
#include "Pages.h"

#include "WebAssets.h"

#include <cstdlib>

namespace hm::service {
namespace {

// Inlined into the head, so pages built with pageStart need no stylesheet request.
const char* const kPageStyle =
    "<style>body{font-family:sans-serif;margin:2em;background:#f7f7f7;color:#222}"
    "table{border-collapse:collapse}td,th{padding:.3em .8em;border-bottom:1px solid #ccc;text-align:left;"
    "vertical-align:top}figure{display:inline-block;margin:.4em;text-align:center}"
    "img{max-width:320px;display:block}.table-wrap{overflow-x:auto}</style>";

// The title goes in twice, as the tab's title and as the heading, and is not escaped: pass only
// fixed text that is already valid HTML.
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
    // One pass over the input, so the ampersand of an entity just written is not escaped again:
    // "a<b&c" becomes "a&lt;b&amp;c". Bytes of multi-byte UTF-8 characters fall to the default and
    // stay as they are.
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

// Walks the comma-separated items and keeps the heaviest of the two known languages. For
// "de,en;q=0.7,ru;q=0.9" German is passed over, English takes the lead with 0.7 and Russian
// replaces it with 0.9.
Language PageLanguage(std::string_view acceptLanguage)
{
    Language best = Language::English;
    // Starting at 0 with a strict comparison below means that an item with q=0 is not chosen, and
    // that of two equal weights the earlier one stays.
    double bestWeight = 0;
    while (!acceptLanguage.empty()) {
        const std::size_t comma = acceptLanguage.find(',');
        std::string_view item = acceptLanguage.substr(0, comma);
        // The last item has no comma after it; dropping all that remains then ends the loop.
        acceptLanguage.remove_prefix(comma == std::string_view::npos ? acceptLanguage.size() : comma + 1);
        double weight = 1;
        if (const std::size_t semicolon = item.find(';'); semicolon != std::string_view::npos) {
            const std::size_t q = item.find("q=", semicolon);
            // atof needs a terminated string, which a view does not promise, hence the copy. Text
            // that is no number counts as 0, so the item is ignored.
            weight = q == std::string_view::npos ? 1 : std::atof(std::string(item.substr(q + 2)).c_str());
            item = item.substr(0, semicolon);
        }
        while (!item.empty() && item.front() == ' ')
            item.remove_prefix(1);
        // Only the part before the first hyphen counts, so "ru-RU" and "ru" are the same.
        const std::string_view primary = item.substr(0, item.find('-'));
        // Setting bit 0x20 turns an ASCII capital into its small letter, so "RU" matches too.
        const bool russian = primary.size() == 2 && (primary[0] | 0x20) == 'r' && (primary[1] | 0x20) == 'u';
        const bool english = primary.size() == 2 && (primary[0] | 0x20) == 'e' && (primary[1] | 0x20) == 'n';
        if ((russian || english) && weight > bestWeight) {
            best = russian ? Language::Russian : Language::English;
            bestWeight = weight;
        }
    }
    return best;
}

std::string LibrarySection(const Library& library)
{
    const std::vector<Film> films = library.films();
    const std::string filmCount = std::to_string(films.size());
    const std::string frameCount = std::to_string(library.frameCount());
    // The search page's script says the counts again in its language.
    std::string section =
        "<p><span data-films=\"" + filmCount + "\" data-frames=\"" + frameCount + "\">" + filmCount +
        " films, " + frameCount +
        " described frames.</span> <a href=\"/v4/samples/1.jpg\" data-text=\"sample\">Sample "
        "1</a> <span data-text=\"ofSamples\">of " +
        std::to_string(kSampleCount) + ".</span></p>\n";
    if (films.empty())
        return section +
               "<p>The library is empty: index some videos with <code>hollowmere-index</code>.</p>\n";
    section += "<div class=\"table-wrap\"><table><tr><th data-text=\"title\">Title</th>"
               "<th data-text=\"year\">Year</th><th data-text=\"duration\">Duration</th>"
               "<th data-text=\"director\">Director</th><th data-text=\"country\">Country</th>"
               "<th data-text=\"genre\">Genre</th><th data-text=\"screenList\">Screen list</th></tr>\n";
    for (const Film& film : films) {
        const std::string id = std::to_string(film.id);
        // The Russian title gets its own line and lang attribute only when there is one, so a film
        // without it leaves no empty line.
        section += "<tr><td>" + HtmlEscape(film.english.title) +
                   (film.russian.title.empty()
                        ? ""
                        : "<br><small lang=\"ru\">" + HtmlEscape(film.russian.title) + "</small>") +
                   "</td><td>" + HtmlEscape(film.year) + "</td><td>" + FormatTimeCode(film.durationMs) +
                   "</td><td>" + HtmlEscape(film.english.director) + "</td><td>" +
                   HtmlEscape(film.english.country) + "</td><td>" + HtmlEscape(film.english.genre) +
                   "</td><td><a href=\"/v4/en/show_picture.php?id=" + id +
                   "\">English</a> · <a href=\"/v4/ru/show_picture.php?id=" + id +
                   "\">Русский</a></td></tr>\n";
    }
    return section + "</table></div>\n";
}

std::string HomePage(const Library& library)
{
    return pageStart("Hollowmere film library") + LibrarySection(library) + "\n</body></html>\n";
}

std::string SearchPage(const Library& library, Language language, bool urlSearch)
{
    // A copy for this request: the marks are replaced in it, not in the compiled-in text.
    std::string page(FindWebAsset("index.html")->body);
    // Replaces the first occurrence of a mark only; a mark the template does not hold is passed
    // over silently.
    const auto fill = [&page](const std::string& mark, const std::string& value) {
        const std::size_t at = page.find(mark);
        if (at != std::string::npos)
            page.replace(at, mark.size(), value);
    };
    fill("@LANG@", language == Language::Russian ? "ru" : "en");
    fill("@URL_SEARCH@", urlSearch ? "true" : "false");
    // Filled last, so a film text that happens to contain one of the other marks is not replaced.
    fill("@LIBRARY@", LibrarySection(library));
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
    // True only for an empty library, since first is either 0 or less than the number of stills.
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
