/*
 * Turns label values, numbers and series headers into pieces of Prometheus text for a caller to
 * join.
 */
#include "MetricText.h"

#include <charconv>

namespace hm::service {

std::string MetricLabel(const std::string& value)
{
    std::string escaped;
    for (const char character : value) {
        if (character == '\\')
            escaped += "\\\\";
        else if (character == '"')
            escaped += "\\\"";
        else if (character == '\n')
            escaped += "\\n";
        else
            escaped += character;
    }
    return escaped;
}

std::string MetricNumber(double value)
{
    char buffer[64];
    // to_chars ignores the locale, so the decimal point stays a dot, and it adds no terminating
    // zero: the string ends at written.ptr.
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, written.ptr);
}

void MetricHeader(std::string& out, const char* name, const char* type, const char* help)
{
    out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

} // namespace hm::service
