#pragma once

#include "Matcher.h"
#include "Store.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace hm::service {

inline constexpr int kSampleCount = 100;

// Escapes a text for a JSON string literal (without the quotes).
std::string JsonEscape(const std::string& text);
// Escapes a text for HTML content and attribute values.
std::string HtmlEscape(const std::string& text);

std::string FoundAnswer(const Film& film, std::int64_t positionMs, Language language);
std::string NotFoundAnswer(Language language);
std::string MalformedQueryAnswer(const std::string& reason, Language language);

// What the service answers, with no HTTP in it: the library loaded from the store at start
// and read-only afterwards, so the server's threads share it without locks (the store's
// own connection is serialised by SQLite).
class Library
{
public:
    Library(const Store& store, MatcherOptions options = {});

    struct Answer
    {
        std::string json;
        bool malformed = false; // the query itself was wrong (error code 2)
    };
    // The answer to a search; query is null when the request had no "query" field.
    Answer find(const std::string* query, Language language) const;

    // Pictures by the texts of the request; nullopt means "no such picture" (404).
    std::optional<std::vector<std::uint8_t>> screenList(const std::string& id, Language language) const;
    std::optional<std::vector<std::uint8_t>> sample(const std::string& name) const; // "1.jpg" to "100.jpg"
    std::optional<std::vector<std::uint8_t>> frame(const std::string& name) const;  // "N.jpg" on the frames page

    std::string homePage() const;
    std::string framesPage() const;

    std::size_t filmCount() const { return films_.size(); }
    std::size_t frameCount() const { return matcher_.size(); }

private:
    const Store& store_;
    Matcher matcher_;
    std::map<std::int64_t, Film> films_;
    std::vector<StillEntry> stills_;
};

// A strictly decimal number without sign, blanks or leading zeros, up to 18 digits.
std::optional<std::int64_t> ParseIdentifier(const std::string& text);

} // namespace hm::service
