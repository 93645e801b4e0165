/*
 * Pulls one named field out of a multipart/form-data body held wholly in memory. MultipartField
 * takes the boundary from the content type, then walks the body part by part, asking partName for
 * each part's name until one matches or the closing delimiter comes. What it returns is a view
 * into the caller's body, not a copy, so the body must outlive it. A body that breaks the form's
 * shape ends in malformed, which throws and never returns.
 */
#include "Multipart.h"

#include "UploadErrors.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace hm::service {
namespace {

std::string lower(std::string_view text)
{
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// The value of a parameter ("boundary", "name") in a header's "; a=b; c=\"d\"" list.
std::optional<std::string_view> parameter(std::string_view header, std::string_view wanted)
{
    // What stands before the first semicolon is the type itself and is skipped. Only the
    // parameter's own name is lowercased for the comparison, so wanted must be passed in lower
    // case; the value keeps its case, since boundaries are case-sensitive.
    std::size_t at = header.find(';');
    while (at != std::string_view::npos) {
        const std::size_t end = header.find(';', at + 1);
        const std::string_view pair =
            header.substr(at + 1, end == std::string_view::npos ? end : end - at - 1);
        const std::size_t equals = pair.find('=');
        if (equals != std::string_view::npos && lower(trimmed(pair.substr(0, equals))) == wanted) {
            std::string_view value = trimmed(pair.substr(equals + 1));
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            return value;
        }
        at = end;
    }
    return std::nullopt;
}

[[noreturn]] void malformed(UploadError reason)
{
    throw UploadRefusal(400, UploadError::FormUnreadable, reason);
}

// The part's name from its Content-Disposition line; empty when it has none.
std::string_view partName(std::string_view head)
{
    std::size_t at = 0;
    while (at < head.size()) {
        std::size_t end = head.find("\r\n", at);
        if (end == std::string_view::npos)
            end = head.size();
        const std::string_view line = head.substr(at, end - at);
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos && lower(trimmed(line.substr(0, colon))) == "content-disposition")
            return parameter(line.substr(colon + 1), "name").value_or(std::string_view());
        // For the last line this steps past the end of head, which ends the loop.
        at = end + 2;
    }
    return {};
}

} // namespace

bool IsMultipartForm(std::string_view contentType)
{
    return lower(trimmed(contentType.substr(0, contentType.find(';')))) == "multipart/form-data";
}

std::optional<std::string_view> MultipartField(std::string_view body, std::string_view contentType,
                                               std::string_view name)
{
    const std::optional<std::string_view> boundary = parameter(contentType, "boundary");
    if (!boundary || boundary->empty() || boundary->size() > 200)
        malformed(UploadError::NoBoundary);
    const std::string delimiter = "--" + std::string(*boundary);
    // Before the first delimiter lies a preamble that says nothing.
    std::size_t at = body.find(delimiter);
    if (at == std::string_view::npos)
        malformed(UploadError::BoundaryMissing);
    // The line break before a delimiter belongs to the delimiter, so searching for both together
    // keeps it out of the field's bytes.
    const std::string separator = "\r\n" + delimiter;
    while (true) {
        at += delimiter.size();
        if (body.substr(at, 2) == "--")
            return std::nullopt; // the closing delimiter
        if (body.substr(at, 2) != "\r\n")
            malformed(UploadError::NoNewLineAfterBoundary);
        // The search starts at the line break after the delimiter, not past it, so a part with no
        // header lines still finds its blank line at once.
        const std::size_t headEnd = body.find("\r\n\r\n", at);
        if (headEnd == std::string_view::npos)
            malformed(UploadError::PartHeadUnended);
        const std::size_t dataStart = headEnd + 4;
        // With boundary X and the body "--X\r\nA: b\r\n\r\nhi\r\n--X--", at is 3, headEnd 9,
        // dataStart 13 and dataEnd 15, which leaves "hi".
        const std::size_t dataEnd = body.find(separator, dataStart);
        if (dataEnd == std::string_view::npos)
            malformed(UploadError::PartUnended);
        if (partName(body.substr(at + 2, headEnd + 2 - at - 2)) == name)
            return body.substr(dataStart, dataEnd - dataStart);
        // Stops on the delimiter itself, as the first find did, because the loop's top adds the
        // delimiter's length.
        at = dataEnd + 2;
    }
}

} // namespace hm::service
