// The detectors on Labeled Faces in the Wild: vizara_quality --lfw-detect.
#pragma once

#include <filesystem>

// Runs Haarscan (as the program's detection worker calls it) and Embedkit_Detect (at several
// input sizes and as the library runs it) over every picture lfw/*/*.jpg, also turned by 30
// degrees and placed on a 640 x 480 frame, and prints the pictures without a face for each,
// the mean time per picture (one thread) and how the library's boxes lie against Haarscan's. The model is read from model, Haarscan's cascade
// from cascade. Returns the exit status: 0, 77 without pictures, 2 without the model.
int SurveyLfwDetection(const std::filesystem::path& lfw, const std::filesystem::path& model,
                       const std::filesystem::path& cascade);
