// Pinned reading outcomes of the database and configuration records (the
// case file format is in cases.h): what the process
// database and the configuration record make of an input.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orva::pinned {

// Targets, in the order their lines are written.
inline constexpr const char* kTargets[] = {"value", "store", "load", "config"};

// The database record decoded from the text and written in the store's
// own encoding (the bytes the store would write).
std::vector<std::string> StoreOutcome(const std::string& input);
// The store's Load of a file holding `input`, made in directory `dir`,
// written back as the store would write it.
std::vector<std::string> LoadOutcome(const std::string& input, const std::string& dir);
// The configuration record of the current layout, written compact, with
// the keys it does not know.
std::vector<std::string> ConfigOutcome(const std::string& input);

// Every target's lines, in kTargets order.
std::vector<std::string> AllOutcomes(const std::string& input, const std::string& dir);

// The lines of one target of kTargets ("value" included).
std::vector<std::string> TargetOutcome(std::string_view target, const std::string& input,
                                       const std::string& dir);

// Runs every case of a case file's text against today's readers, for the
// named targets; one description per case and target that differs (or
// the reason the file cannot be read).
std::vector<std::string> CheckCases(std::string_view text, const std::vector<std::string>& targets,
                                    const std::string& dir);

}  // namespace orva::pinned
