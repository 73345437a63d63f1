// The detectors on Labeled Faces in the Wild: vizara_quality --lfw-detect.
#pragma once

#include <filesystem>

// Runs Haarscan (as the program's detection worker calls it) and Embedkit_Detect (at several
// input sizes) over every picture lfw/*/*.jpg, also turned by 30 degrees, and prints the
// pictures without a face for each, the mean time per picture (one thread) and how the deep
// detector's boxes lie against Haarscan's. The model is read from model, Haarscan's cascade
// from cascade. Returns the exit status: 0, 77 without pictures, 2 without the model.
int SurveyLfwDetection(const std::filesystem::path& lfw, const std::filesystem::path& model,
                       const std::filesystem::path& cascade);
