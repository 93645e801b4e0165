#pragma once

// Prometheus' text format, written by the service's /metrics and by the indexer's status.
#include <string>

namespace hm::service {

// A label's value: a backslash, a double quote or a line feed escaped as the format wants.
std::string MetricLabel(const std::string& value);

// The shortest text that reads back as the same number.
std::string MetricNumber(double value);

// The "# HELP" and "# TYPE" lines of a series.
void MetricHeader(std::string& out, const char* name, const char* type, const char* help);

} // namespace hm::service
