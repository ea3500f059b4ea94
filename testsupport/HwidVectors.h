// The shared cases of check, compare and explain (rules/HwidVectors.json): an
// identifier or two and compare's options, and the object or the error every
// front end gives for them. The npm package's tests read the same file, so a
// case that the program, the module or the package disagrees on fails.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "rules/HwidReport.h"

namespace quorvel::testsupport {

using rules::Json;

extern const char HwidVectorsJson[];
extern const std::size_t HwidVectorsJsonSize;

struct HwidVector {
    std::string name;
    std::string command;  // "check", "compare" or "explain"
    std::string identifier;  // check and explain
    std::string stored;
    std::string reported;
    // As the command line gives it, "6" when the case names none.
    std::string minMatching;
    bool countPlaceholders = false;
    // The case's common values, in the text that hwid --common reads
    // (CommonValues.h); empty for none. In the file, an array of
    // {"component", "field", "licences"}, as the package takes them.
    std::string commonValues;
    // Either the object or an error: its JavaScript class ("Error",
    // "RangeError") and the tool's message without "hwid: ", and for a
    // malformed identifier ("Error") which one it is and its first offending
    // offset.
    bool answers = true;
    Json expect;
    std::string errorType;
    std::string errorMessage;
    std::string errorArgument;
    std::size_t errorOffset = 0;
};

// Every case, or none and why in error.
std::vector<HwidVector> LoadHwidVectors(std::string& error);

}  // namespace quorvel::testsupport
