// The deep recogniser on Labeled Faces in the Wild: verification by the set's own protocol
// and an open set of members and strangers, with the decision the program takes.
#pragma once

#include <filesystem>

namespace quality {

struct LfwOptions {
    std::filesystem::path dir;  // holds pairs.txt and a folder of pictures per person
    bool deepBoxes = false;     // faces found by Embedkit_Detect instead of Haarscan
    bool survey = false;        // also the tables the constants were chosen from
};

struct LfwResult {
    bool ran = false;
    double verification = 0;  // mean accuracy over the five folds, a fraction
};

// Needs Embedkit_Creat done and, for Haarscan's boxes, Haarscan_Creat; prints the figures.
LfwResult RunLfw(const LfwOptions& options);

}  // namespace quality
