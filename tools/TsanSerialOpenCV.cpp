// Linked into the test programs of a ThreadSanitizer build only (VIZARA_SANITIZE=thread).
//
// OpenCV hands the stripes of its loops (the cascade detectors, colour conversion, scaling)
// to a TBB thread pool and takes the results back through TBB's own synchronisation, which
// lies in uninstrumented code: every result a pool thread leaves for the caller would look
// like a race with the code that reads it. With one thread OpenCV runs its loops on the
// calling thread, and what the checker sees are our threads only.
#include <opencv2/core/utility.hpp>

namespace {

const bool g_serialOpenCV = [] {
    cv::setNumThreads(1);
    return true;
}();

}  // namespace
