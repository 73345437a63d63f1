// The detection and recognition worker and the tracking worker, and the picture arithmetic
// they share. Both run on threads of their own, take the newest camera frame, reverse its
// bytes (a top-down, mirrored RGB picture for the detector and the tracker) and show what
// they find through the panel's CWorkerSink.
#pragma once

#include "ThreadParams.h"

#include <Haarscan.h>

#include <QImage>
#include <QString>
#include <QRect>

#include <memory>
#include <vector>

namespace vizara {

// reversed[i] = frame[len - 1 - i].
void ReverseBytes(const unsigned char* frame, unsigned char* reversed, std::size_t len);

// Validity of a detector rectangle (reversed-frame coordinates, ends included) in a W × H frame.
bool FaceInFrame(const FaceRect& face, int W, int H);
// Strictly inside: no edge on the outermost rows or columns (tracking goes on while this holds).
bool FaceInsideFrame(const FaceRect& face, int W, int H);

// The face cut out of the frame as the camera delivered it (bottom row first): w × h BGR
// pixels, bottom row first, not mirrored. The face must lie in the frame.
std::vector<unsigned char> CutFace(const unsigned char* frame, int W, int H, const FaceRect& face);

// A detector rectangle as it lies on the shown picture: mirrored back, ends included.
QRect PictureRect(const FaceRect& face, int W);

// Where the thumbnail of a face is taken from, in the video view's coordinates: the display
// rectangle (mirrored back) scaled by view size / frame size, each value truncated.
QRect FacePaneSource(const QRect& videoRect, int W, int H, const FaceRect& face);
// The thumbnail of a face: the part of the picture the video view shows (stretched over
// videoRect) under the face, scaled to the pane's client rectangle. Null when nothing is shown.
QImage DrawFacePane(const QImage& shown, const QRect& videoRect, int W, int H, const FaceRect& face,
                    const QRect& paneRect);

// The colour photo of a face as a 24-bit BMP: the face cut from the frame (bottom row first,
// not mirrored), rows padded with zeros to a multiple of 4 bytes. The file is written whole
// or not at all, and only as a new file inside the working folder: an existing file or link
// of that name is never replaced. False when it was not written; *error (when given) says why.
bool WriteFacePhoto(const unsigned char* frame, int W, int H, const FaceRect& face, const QString& path,
                    QString* error = nullptr);

// Thread entries; each returns 0. The record is shared with the panel, which may still flip
// its switches while the worker winds down; the worker lets go of it (and of its recordset
// reference) on its way out.
int DetectionWorker(std::shared_ptr<CThreadParams> params);
int TrackingWorker(std::shared_ptr<CThreadParams> params);
// Takes ten frontal pictures of one face into the new record waiting in params->recordset's
// edit buffer, stores the record whole, writes the photo (a photo that cannot be written is
// reported; the member stays stored), then asks whether to go on collecting or to train now.
// Clearing collectRun before the tenth picture leaves the record unstored.
int CollectionWorker(std::shared_ptr<CThreadParams> params);

}  // namespace vizara
