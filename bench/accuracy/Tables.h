#pragma once

// What the benchmark prints and writes of the answers: markdown tables on the standard output,
// CSV files for the plots and for tuning the decision rule.
#include "FrameIndex.h"
#include "Rounds.h"

#include <QString>
#include <optional>
#include <span>
#include <vector>

// The development set and how the rounds deal it.
void PrintSetSummary(std::span<const Clip> clips, std::size_t shots, int rounds, int threshold);

// Right and wrong answers in each screenshot form.
void PrintFormTable(const std::vector<Outcome>& outcomes, int threshold);

// What a user of each path gets: Open sends the whole picture, paste and capture trim the
// uniform strips around it first.
void PrintPathTable(const std::vector<Outcome>& whole, const std::vector<Outcome>& trimmed, int threshold);

// Right and wrong answers as the answer threshold moves; with a path, as CSV there too.
void PrintThresholdTable(const std::vector<Outcome>& outcomes, int threshold,
                         const std::optional<QString>& sweepPath);

// The form table of a round whose library sits among the films of another index.
void PrintCrowdedTable(const hm::service::FrameIndex& crowd, const std::vector<Outcome>& outcomes,
                       int threshold);

// Which reading of the query each answer was made on: what each reading brings, and what it
// costs in wrong answers.
void PrintReadingTable(const std::vector<Outcome>& outcomes, int threshold);

void PrintClipTable(const std::vector<Outcome>& outcomes, const std::vector<Clip>& clips,
                    const std::vector<Shot>& shots, int threshold);

// The strangers' screenshots by clip, every form: how many were answered, and with which films.
void PrintStrangerTable(const std::vector<Outcome>& outcomes, const std::vector<Clip>& clips,
                        const std::vector<Shot>& shots, int threshold);

// Every answer's evidence, one line each (--features).
void WriteFeatures(const QString& path, const std::vector<Outcome>& outcomes, const std::vector<Shot>& shots);

// The evidence of every reading searched, one line each (--readings).
void WriteReadings(const QString& path, const std::vector<Outcome>& outcomes, const std::vector<Shot>& shots);
