// Loading a Haar cascade file (internal; for the libraries that link OpenCV's object
// detection). The file is read through SafeRead and parsed from memory, so that OpenCV never
// opens a path that may have become a pipe or a device since it was checked.
#pragma once

#include "SafeRead.h"

#include <opencv2/core/persistence.hpp>
#include <opencv2/objdetect.hpp>

#include <string>

namespace vizara {

// A relative name is a file of the working folder (the current directory) and may not lead
// out of it; an absolute one is a cascade installed elsewhere.
inline CFileRules CascadeRules(const std::string& path)
{
    return CFileRules{kCascadeFileLimit, !path.empty() && path[0] != '/' ? std::string(".") : std::string()};
}

// Loads the cascade at path into cascade; false (cascade emptied, the reason in *why when
// given) when the file is refused or holds no cascade that loads.
inline bool LoadCascadeFile(cv::CascadeClassifier& cascade, const std::string& path, CFileRefusal* why)
{
    cascade = cv::CascadeClassifier();
    std::string bytes;
    if (!SafeReadFile(path, CascadeRules(path), &bytes, why))
        return false;
    try {
        const cv::FileStorage storage(bytes, cv::FileStorage::READ | cv::FileStorage::MEMORY);
        if (storage.isOpened() && cascade.read(storage.getFirstTopLevelNode()))
            return true;
    } catch (const cv::Exception&) {
        // Text that is no cascade fails like an empty one.
    }
    cascade = cv::CascadeClassifier();
    if (why != nullptr)
        *why = CFileRefusal{"它无法作为级联分类器载入（已损坏或不完整）",
                            "it could not be loaded as a cascade (damaged or cut off)"};
    return false;
}

}  // namespace vizara
