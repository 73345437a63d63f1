// Enrolling a member from picture files the user already has: the files chosen, each read
// safely and searched for one face (the largest) exactly as a collection takes it from the
// camera, the pictures without a usable face listed with the reason, the faces found shown
// as thumbnails to be ticked or left out, the details dialog,
// and the record stored as a collection stores it (ten pictures, the photo file and, with the
// deep model, the descriptors). Fewer than ten usable faces are repeated and mirrored.
#pragma once

#include "FaceFinder.h"

#include <QImage>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class QWidget;

namespace vizara {

class CMemberDatabase;
class CMemberManager;
struct CPanelSettings;

// Asks for picture files, or for a folder of them (handed back as the one entry); empty when
// none was chosen. Tests stand in for the chooser; null restores the file dialog.
using PhotoFilePicker = std::function<QStringList(QWidget* owner, const QString& title)>;
void SetPhotoFilePicker(PhotoFilePicker picker);

// The picture files directly in a folder (no subfolders, no hidden files), by name in the
// order a person counts ("2.jpg" before "10.jpg"); also whatever else is named like a picture
// (a pipe, a link to a device or to nothing), for the reading to refuse with the reason.
QStringList PhotoFilesInFolder(const QString& folder);

// The most pixels a picture file may hold (a 8K picture).
inline constexpr long long kMaxPhotoPixels = 7680LL * 4320LL;

// Why a picture gave no usable face.
enum class PhotoRefusal { None, Unreadable, NoFace, NotFrontal, NotLevel, TooDark };

// One face of a picture file as a collection would take it.
struct CPhotoFace {
    PhotoRefusal refusal = PhotoRefusal::None;
    QString detail;                    // what was wrong with the file or why no face was found
    std::vector<unsigned char> small;  // the 64 × 64 grey picture
    std::vector<float> descriptor;     // the deep recogniser's, empty without its model
    QImage face;                       // the colour face, for the confirmation and the photo file
    int faces = 1;                     // usable faces in its picture (several: the user chooses)
};
// Every usable face of a picture file, widest first, as the detector finds them; a picture
// without one gives a single entry with the refusal (of its widest face, or why none was found).
std::vector<CPhotoFace> ReadPhotoFaces(const QString& path, int language, bool describe,
                                       FaceDetector detector = FaceDetector::Cascade);
// The widest usable face of a picture file, or the refusal.
CPhotoFace ReadPhotoFace(const QString& path, int language, bool describe,
                         FaceDetector detector = FaceDetector::Cascade);

// The 64 × 64 picture mirrored left to right.
std::vector<unsigned char> MirrorPicture(const std::vector<unsigned char>& small);

// Where each of the ten stored pictures comes from when `usable` faces (1 to 10) were found:
// every face once, then their mirror images, then faces and mirror images again in turn.
struct CPictureSource {
    int face = 0;
    bool mirrored = false;
    bool repeated = false;  // the face or its mirror image is already among the earlier pictures
};
std::vector<CPictureSource> FillPlan(int usable);

class CPhotoEnrolment {
public:
    // busy: true while something else uses the member database (a detection, tracking or
    // collection worker, a training).
    CPhotoEnrolment(CMemberManager& members, CMemberDatabase& database,
                    const CPanelSettings& settings, QWidget* owner, std::function<bool()> busy);

    void OnEnrolFromPhotos();
    // The same with every picture of one folder.
    void OnEnrolFromPhotoFolder();

private:
    void Enrol(bool fromFolder);

    CMemberManager& members_;
    CMemberDatabase& database_;
    const CPanelSettings& settings_;
    QWidget* owner_;
    std::function<bool()> busy_;
};

}  // namespace vizara
