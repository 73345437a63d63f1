// The face chip: the face turned upright and scaled by its landmarks, as the recognition
// network's training pictures were.
//
// The network was trained on chips of 150 x 150 pixels made the way dlib's
// get_face_chip_details makes them with a padding of 0.25: the similarity transform
// (rotation, uniform scale, shift) that best takes, in the least-squares sense, a fixed
// mean face shape to the face's landmarks (S. Umeyama, "Least-squares estimation of
// transformation parameters between two point patterns", IEEE PAMI 13(4), 1991), the mean
// shape placed in the chip with a quarter of its size as margin on every side. The eyebrows
// and the lower lip, the points that move most with expression, are left out of the fit.
#include "EmbedkitEngine.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace embedkit {

namespace {

constexpr int kChip = CNetwork::kInput;
constexpr double kPadding = 0.25;

// The mean face shape of points 17-67 of the 68-point markup, in a unit square (dlib's
// get_face_chip_details).
const double kMeanX[51] = {
    0.000213256, 0.0752622, 0.18113,  0.29077,  0.393397, 0.586856, 0.689483, 0.799124, 0.904991, 0.98004,
    0.490127,    0.490127,  0.490127, 0.490127, 0.36688,  0.426036, 0.490127, 0.554217, 0.613373, 0.121737,
    0.187122,    0.265825,  0.334606, 0.260918, 0.182743, 0.645647, 0.714428, 0.793132, 0.858516, 0.79751,
    0.719335,    0.254149,  0.340985, 0.428858, 0.490127, 0.551395, 0.639268, 0.726104, 0.642159, 0.556721,
    0.490127,    0.423532,  0.338094, 0.290379, 0.428096, 0.490127, 0.552157, 0.689874, 0.553364, 0.490127,
    0.42689};
const double kMeanY[51] = {
    0.106454, 0.038915, 0.0187482, 0.0344891, 0.0773906, 0.0773906, 0.0344891, 0.0187482, 0.038915, 0.106454,
    0.203352, 0.307009, 0.409805,  0.515625,  0.587326,  0.609345,  0.628106,  0.609345,  0.587326, 0.216423,
    0.178758, 0.179852, 0.231733,  0.245099,  0.244077,  0.231733,  0.179852,  0.178758,  0.216423, 0.244077,
    0.245099, 0.780233, 0.745405,  0.727388,  0.742578,  0.727388,  0.745405,  0.780233,  0.864805, 0.902192,
    0.909281, 0.902192, 0.864805,  0.784792,  0.778746,  0.785343,  0.778746,  0.784792,  0.824182, 0.831803,
    0.824182};

bool Fitted(int point) { return point >= 27 && !(point >= 55 && point <= 59) && !(point >= 65 && point <= 67); }

// The root-mean-square distance, in chip pixels, of the fitted landmarks taken into the chip
// from the mean shape's places, above which the points are no face's: a face the network
// misread (a hand, a profile) or none at all. Of 6000 faces Haarscan found in ORL, faces94
// and LFW pictures, 99.5 % lay within 7 pixels and 9 (0.15 %) beyond 12, which the crop
// around the box then describes.
constexpr double kMostResidual = 12.0;

}  // namespace

bool ChipTransform(const float* points, double chipToFrame[6])
{
    // Chip places c (the mean shape) and frame places f of the fitted points, both centred.
    double cx[51], cy[51], fx[51], fy[51];
    int n = 0;
    double mcx = 0, mcy = 0, mfx = 0, mfy = 0;
    for (int p = 17; p < CLandmarkNet::kPoints; ++p) {
        if (!Fitted(p))
            continue;
        const double x = points[2 * p], y = points[2 * p + 1];
        if (!std::isfinite(x) || !std::isfinite(y))
            return false;
        cx[n] = (kPadding + kMeanX[p - 17]) / (2 * kPadding + 1) * kChip;
        cy[n] = (kPadding + kMeanY[p - 17]) / (2 * kPadding + 1) * kChip;
        fx[n] = x;
        fy[n] = y;
        mcx += cx[n];
        mcy += cy[n];
        mfx += x;
        mfy += y;
        ++n;
    }
    mcx /= n, mcy /= n, mfx /= n, mfy /= n;
    // In two dimensions the least-squares similarity has a closed form: with the centred
    // points as complex numbers, the map is f = z c, z = sum(conj(c) f) / sum(|c|^2).
    double cc = 0, re = 0, im = 0;
    for (int i = 0; i < n; ++i) {
        const double ax = cx[i] - mcx, ay = cy[i] - mcy, bx = fx[i] - mfx, by = fy[i] - mfy;
        cc += ax * ax + ay * ay;
        re += ax * bx + ay * by;
        im += ax * by - ay * bx;
    }
    const double a = re / cc, b = im / cc;
    const double scale2 = a * a + b * b;
    if (!(scale2 > 1e-6) || !std::isfinite(scale2))
        return false;
    // The residual, measured in the chip: frame offsets taken back by the inverse rotation
    // and scale.
    double residual = 0;
    for (int i = 0; i < n; ++i) {
        const double ex = fx[i] - mfx - (a * (cx[i] - mcx) - b * (cy[i] - mcy));
        const double ey = fy[i] - mfy - (b * (cx[i] - mcx) + a * (cy[i] - mcy));
        residual += (ex * ex + ey * ey) / scale2;
    }
    if (!(std::sqrt(residual / n) <= kMostResidual))
        return false;
    chipToFrame[0] = a;
    chipToFrame[1] = -b;
    chipToFrame[2] = mfx - (a * mcx - b * mcy);
    chipToFrame[3] = b;
    chipToFrame[4] = a;
    chipToFrame[5] = mfy - (b * mcx + a * mcy);
    return true;
}

void CutChip(const unsigned char* frame, int width, int height, const double chipToFrame[6], Activation& input)
{
    const cv::Mat image(height, width, CV_8UC3, const_cast<unsigned char*>(frame));  // only read
    cv::Matx23d m(chipToFrame[0], chipToFrame[1], chipToFrame[2], chipToFrame[3], chipToFrame[4], chipToFrame[5]);
    const double scale = std::hypot(m(0, 0), m(1, 0));  // frame pixels per chip pixel
    cv::Mat source = image;
    if (scale > 1.5) {
        // Bilinear sampling of a face much larger than the chip would skip pixels and alias:
        // the part of the frame under the chip is first averaged down to the chip's scale.
        double x0 = width, y0 = height, x1 = 0, y1 = 0;
        for (const cv::Point2d c : {cv::Point2d(0, 0), cv::Point2d(kChip, 0), cv::Point2d(0, kChip),
                                    cv::Point2d(kChip, kChip)}) {
            const double x = m(0, 0) * c.x + m(0, 1) * c.y + m(0, 2), y = m(1, 0) * c.x + m(1, 1) * c.y + m(1, 2);
            x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
        }
        const cv::Rect region = cv::Rect(cv::Point(static_cast<int>(std::floor(x0)) - 2, static_cast<int>(std::floor(y0)) - 2),
                                         cv::Point(static_cast<int>(std::ceil(x1)) + 3, static_cast<int>(std::ceil(y1)) + 3)) &
                                cv::Rect(0, 0, width, height);
        if (region.area() > 0) {
            const double r = 1.0 / scale;
            const cv::Size size(std::max(1, static_cast<int>(std::lround(region.width * r))),
                                std::max(1, static_cast<int>(std::lround(region.height * r))));
            cv::resize(image(region), source, size, 0, 0, cv::INTER_AREA);
            // Frame pixel p lies at (p - origin + 0.5) x ratio - 0.5 in the reduced picture.
            const double rx = static_cast<double>(size.width) / region.width;
            const double ry = static_cast<double>(size.height) / region.height;
            m = cv::Matx23d(m(0, 0) * rx, m(0, 1) * rx, (m(0, 2) - region.x + 0.5) * rx - 0.5, m(1, 0) * ry,
                            m(1, 1) * ry, (m(1, 2) - region.y + 0.5) * ry - 0.5);
        }
    }
    cv::Mat chip;
    cv::warpAffine(source, chip, m, cv::Size(kChip, kChip), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                   cv::BORDER_REPLICATE);
    NormaliseChip(chip.data, input);
}

}  // namespace embedkit
