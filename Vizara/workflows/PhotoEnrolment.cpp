#include "PhotoEnrolment.h"

#include "../shell/Commands.h"
#include "../shell/Dialogs.h"
#include "../shell/Modal.h"
#include "../shell/Settings.h"
#include "DeepRecogniser.h"
#include "FaceGallery.h"
#include "MemberDatabase.h"
#include "MemberManager.h"
#include "Members.h"
#include "Recogniser.h"
#include "Workers.h"

#include <Haarscan.h>
#include <Normkit.h>
#include <SafeRead.h>

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImageReader>
#include <QDialog>
#include <QDialogButtonBox>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QProgressDialog>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <DialogTitle.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace vizara {

namespace {

std::mutex g_pickerMutex;
PhotoFilePicker g_photoPicker;

// The picture files this program reads, by their name's ending.
const QStringList& PictureNamePatterns()
{
    static const QStringList patterns{QStringLiteral("*.jpg"), QStringLiteral("*.jpeg"), QStringLiteral("*.png"),
                                      QStringLiteral("*.bmp"),  QStringLiteral("*.pgm"),  QStringLiteral("*.ppm"),
                                      QStringLiteral("*.gif"),  QStringLiteral("*.tif"),  QStringLiteral("*.tiff"),
                                      QStringLiteral("*.webp")};
    return patterns;
}

// Where the chooser opens: where the user last took photos from in this run, else the
// desktop's picture folder, else the home folder (never the program's working folder, which
// holds no photos of the user's).
QString g_lastPhotoFolder;

QString PhotoChooserStart()
{
    if (!g_lastPhotoFolder.isEmpty() && QFileInfo(g_lastPhotoFolder).isDir())
        return g_lastPhotoFolder;
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    return !pictures.isEmpty() && QFileInfo(pictures).isDir() ? pictures : QDir::homePath();
}

// folder: a folder is asked for instead of files, and handed back as the list's one entry.
QStringList PickPhotoFiles(QWidget* owner, const QString& title, int language, bool folder)
{
    PhotoFilePicker picker;
    {
        std::lock_guard<std::mutex> lock(g_pickerMutex);
        picker = g_photoPicker;
    }
    if (picker)
        return picker(owner, title);
    if (folder) {
        const QString chosen = QFileDialog::getExistingDirectory(
            owner, title, PhotoChooserStart(), QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
        if (chosen.isEmpty())
            return {};
        g_lastPhotoFolder = chosen;
        return {chosen};
    }
    const QString filter = Pick(language, "图片", "Pictures") + QStringLiteral(" (") +
                           PictureNamePatterns().join(QLatin1Char(' ')) + QLatin1Char(')');
    const QStringList chosen = QFileDialog::getOpenFileNames(owner, title, PhotoChooserStart(), filter, nullptr,
                                                             QFileDialog::DontUseNativeDialog);
    if (!chosen.isEmpty())
        g_lastPhotoFolder = QFileInfo(chosen.front()).absolutePath();
    return chosen;
}

const char* const kConfirmContext = "PhotoFaces";

// A picture file can be a photo of a modern camera (tens of megabytes) but never more.
constexpr std::size_t kPhotoFileLimit = std::size_t(64) << 20;
// A picture whose mean brightness (of 255) lies below this shows the eye no face either: where
// the detector finds none in it, the picture is called too dark rather than faceless.
constexpr int kDarkestSearchable = 32;

// A picture in the camera frame's layout: blue, green, red bytes, bottom row first, the first
// `width` columns (no more than the picture has).
std::vector<unsigned char> CameraFrameOf(const QImage& picture, int width)
{
    const QImage bottomUp = picture.convertToFormat(QImage::Format_BGR888).mirrored(false, true);
    const std::size_t row = static_cast<std::size_t>(width) * 3;
    std::vector<unsigned char> frame(row * static_cast<std::size_t>(bottomUp.height()));
    for (int y = 0; y < bottomUp.height(); ++y)
        std::copy_n(bottomUp.constScanLine(y), row, &frame[static_cast<std::size_t>(y) * row]);
    return frame;
}

QString RefusalText(const CPhotoFace& face, int language)
{
    switch (face.refusal) {
    case PhotoRefusal::Unreadable:
        return Pick(language, "无法读取：", "cannot be read: ") + face.detail;
    case PhotoRefusal::NoFace:
        return face.detail.isEmpty() ? Pick(language, "没有找到人脸", "no face found") : face.detail;
    case PhotoRefusal::NotLevel:
        return Pick(language, "头部倾斜", "the head is tilted");
    case PhotoRefusal::TooDark:
        return face.detail.isEmpty() ? Pick(language, "人脸太暗或光照太平", "the face is too dark") : face.detail;
    case PhotoRefusal::NotFrontal:
        return Pick(language, "不是正面人脸（找不到双眼）", "not a frontal face (the eyes are not found)");
    case PhotoRefusal::None:
        break;
    }
    return QString();
}

// Shows the faces found (usable, found in usableFiles) beside the files refused and why, to be
// ticked; keeps in both only the first ten faces ticked, the files of the ticked ones beyond
// ten in leftOut. False when the user left or ticked none.
bool ConfirmFaces(QWidget* owner, const QStringList& refused, std::vector<CPhotoFace>* usable,
                  QStringList* usableFiles, QStringList* leftOut)
{
    QDialog confirm(owner);
    confirm.setObjectName(QStringLiteral("PhotoFaces"));
    confirm.setWindowTitle(Res(kConfirmContext, "确认人脸"));
    KeepTitleWhole(confirm);
    auto* layout = new QVBoxLayout(&confirm);
    auto* refusedLabel = new QLabel(&confirm);
    refusedLabel->setObjectName(QStringLiteral("refused"));
    refusedLabel->setText(refused.isEmpty() ? QString()
                                            : Res(kConfirmContext, "以下照片没有可用的人脸：") + QLatin1Char('\n') +
                                                  refused.join(QLatin1Char('\n')));
    refusedLabel->setVisible(!refused.isEmpty());
    refusedLabel->setWordWrap(true);
    layout->addWidget(refusedLabel);
    layout->addWidget(new QLabel(Res(kConfirmContext, "勾选要用于新成员的人脸："), &confirm));
    auto* list = new QListWidget(&confirm);
    list->setObjectName(QStringLiteral("faces"));
    list->setViewMode(QListView::IconMode);
    list->setIconSize(QSize(96, 96));
    list->setResizeMode(QListView::Adjust);
    list->setMovement(QListView::Static);
    bool several = false;
    for (std::size_t i = 0; i < usable->size(); ++i) {
        auto* item = new QListWidgetItem(QIcon(QPixmap::fromImage((*usable)[i].face.scaled(
                                             96, 96, Qt::KeepAspectRatio, Qt::SmoothTransformation))),
                                         (*usableFiles)[static_cast<int>(i)], list);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        // A face of a photo with several is never taken without the user's tick.
        item->setCheckState((*usable)[i].faces == 1 ? Qt::Checked : Qt::Unchecked);
        several = several || (*usable)[i].faces > 1;
    }
    layout->addWidget(list);
    auto* severalLabel = new QLabel(Res(kConfirmContext, "有的照片中不止一张人脸：请只勾选要采集的那个人的脸。"), &confirm);
    severalLabel->setObjectName(QStringLiteral("several"));
    severalLabel->setWordWrap(true);
    severalLabel->setVisible(several);
    layout->addWidget(severalLabel);
    auto* buttons = new QDialogButtonBox(&confirm);
    buttons->addButton(Res(kConfirmContext, "确定"), QDialogButtonBox::AcceptRole);
    buttons->addButton(Res(kConfirmContext, "取消"), QDialogButtonBox::RejectRole);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &confirm, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &confirm, &QDialog::reject);
    layout->addWidget(buttons);
    confirm.resize(560, 420);
    if (RunModal(confirm) != QDialog::Accepted)
        return false;
    std::vector<CPhotoFace> kept;
    QStringList keptFiles;
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->checkState() == Qt::Checked) {
            kept.push_back(std::move((*usable)[static_cast<std::size_t>(i)]));
            keptFiles << (*usableFiles)[i];
        }
    if (kept.empty())
        return false;  // no face chosen: nothing to enrol
    // A record holds ten pictures: the first ten ticked faces.
    while (static_cast<int>(kept.size()) > kPhotosPerMember) {
        kept.pop_back();
        leftOut->prepend(keptFiles.takeLast());
    }
    *usable = std::move(kept);
    *usableFiles = keptFiles;
    return true;
}

}  // namespace

void SetPhotoFilePicker(PhotoFilePicker picker)
{
    std::lock_guard<std::mutex> lock(g_pickerMutex);
    g_photoPicker = std::move(picker);
}

std::vector<unsigned char> MirrorPicture(const std::vector<unsigned char>& small)
{
    std::vector<unsigned char> mirrored(small.size());
    for (int y = 0; y < kPictureSide; ++y)
        for (int x = 0; x < kPictureSide; ++x)
            mirrored[static_cast<std::size_t>(y * kPictureSide + x)] =
                small[static_cast<std::size_t>(y * kPictureSide + kPictureSide - 1 - x)];
    return mirrored;
}

std::vector<CPictureSource> FillPlan(int usable)
{
    std::vector<CPictureSource> plan;
    for (int k = 0; k < kPhotosPerMember && usable > 0; ++k) {
        const int round = k / usable;
        plan.push_back({k % usable, round % 2 == 1, round >= 2});
    }
    return plan;
}

std::vector<CPhotoFace> ReadPhotoFaces(const QString& path, int language, bool describe, FaceDetector detector)
{
    CPhotoFace result;
    const auto unreadable = [&](const QString& why) {
        result.refusal = PhotoRefusal::Unreadable;
        result.detail = why;
        return std::vector<CPhotoFace>{result};
    };
    std::string bytes;
    CFileRefusal why;
    CFileRules rules;
    rules.limit = kPhotoFileLimit;
    if (!SafeReadFile(QFile::encodeName(path).toStdString(), rules, &bytes, &why))
        return unreadable(QString::fromStdString(why.In(language)));
    QByteArray data = QByteArray::fromStdString(bytes);
    bytes.clear();
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // A phone held sideways stores its pixels sideways and says in the picture's EXIF
    // orientation how to turn them; upright, as a photo viewer shows it, the face can be found.
    reader.setAutoTransform(true);
    // The size as stored: turning or mirroring keeps the pixel count, so the check holds for
    // the picture as it is shown too.
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty())
        return unreadable(Pick(language, "不是可识别的图片", "not a picture this program can read"));
    if (static_cast<long long>(size.width()) * size.height() > kMaxPhotoPixels)
        return unreadable(Pick(language, "图片超过 7680×4320 像素", "the picture is larger than 7680×4320 pixels"));
    QImage picture;
    if (!reader.read(&picture) || picture.isNull())
        return unreadable(reader.errorString());

    // The camera frame's layout, its width a multiple of four as a camera's is.
    const int W = picture.width() & ~3, H = picture.height();
    if (W < 4 || H < 4) {
        result.refusal = PhotoRefusal::NoFace;
        return {result};
    }
    std::vector<unsigned char> frame = CameraFrameOf(picture, W);
    picture = QImage();
    std::vector<unsigned char> reversed(frame.size());
    ReverseBytes(frame.data(), reversed.data(), frame.size());
    CUprightFrame upright;
    if (detector == FaceDetector::Deep || describe)
        upright.From(frame.data(), W, H);
    const std::vector<FaceRect> boxes = FindFaces(detector, reversed.data(), upright.Data(), W, H, 3);
    if (boxes.empty()) {
        // Say which of the two it is: a picture too dark to see into, or a face too small.
        unsigned long long sum = 0;
        for (const unsigned char byte : frame)
            sum += byte;
        const int brightness = static_cast<int>(sum / std::max<std::size_t>(frame.size(), 1));
        if (brightness < kDarkestSearchable) {
            result.refusal = PhotoRefusal::TooDark;
            result.detail = Pick(language, "图片太暗，无法查找人脸（平均亮度 %1/255）",
                                 "the picture is too dark to find a face in (mean brightness %1 of 255)")
                                .arg(brightness);
        } else {
            result.refusal = PhotoRefusal::NoFace;
            result.detail = detector == FaceDetector::Deep
                                ? Pick(language, "没有找到宽度至少 %1 像素（图片宽度的十分之一）的人脸；更小的人脸请先把照片裁剪到人脸周围",
                                       "no face found at least %1 pixels wide (a tenth of the picture's width); for a "
                                       "smaller face, crop the photo around it first")
                                : Pick(language, "没有找到宽度至少 %1 像素（图片宽度的五分之一）的人脸；更小的人脸请先把照片裁剪到人脸周围",
                                       "no face found at least %1 pixels wide (a fifth of the picture's width); for a "
                                       "smaller face, crop the photo around it first");
            result.detail = result.detail.arg(NarrowestFace(detector, W));
        }
        return {result};
    }
    const std::vector<FaceRect> cascade = detector == FaceDetector::Deep
                                              ? FindFaces(FaceDetector::Cascade, reversed.data(), nullptr, W, H, 3)
                                              : std::vector<FaceRect>();
    reversed = {};
    std::vector<CPhotoFace> usable;
    CPhotoFace firstRefusal;
    for (const FaceRect& found : boxes) {
        CPhotoFace one;
        const FaceRect face = NormaliserBox(detector, found, cascade, W, H);
        std::vector<unsigned char> cut = CutFace(frame.data(), W, H, face);
        int w = face.right - face.left + 1, h = face.bottom - face.top + 1, area = w * h;
        const int cutW = w, cutH = h;
        std::vector<unsigned char> grey(static_cast<std::size_t>(area));
        if (Normkit_FrontalFace(cut.data(), grey.data(), &area, &w, &h) == 0) {
            switch (Normkit_LastVerdict()) {
            case NORMKIT_NOT_LEVEL: one.refusal = PhotoRefusal::NotLevel; break;
            case NORMKIT_TOO_DARK: one.refusal = PhotoRefusal::TooDark; break;
            default: one.refusal = PhotoRefusal::NotFrontal; break;
            }
            if (firstRefusal.refusal == PhotoRefusal::None)
                firstRefusal = one;
            continue;
        }
        one.small.resize(kPictureBytes);
        Normkit_Zoom(grey.data(), &w, &h, one.small.data());
        if (describe) {
            one.descriptor.resize(static_cast<std::size_t>(std::max(DescriptorLength(), 1)));
            if (!upright.Describe(found, one.descriptor.data()))
                one.descriptor.clear();
        }
        // The cut face (bottom row first, BGR) is itself a frame holding nothing but the face.
        one.face = QImage(cut.data(), cutW, cutH, cutW * 3, QImage::Format_BGR888).mirrored(false, true).copy();
        usable.push_back(std::move(one));
    }
    if (usable.empty())
        return {firstRefusal};
    for (CPhotoFace& one : usable)
        one.faces = static_cast<int>(usable.size());
    return usable;
}

CPhotoFace ReadPhotoFace(const QString& path, int language, bool describe, FaceDetector detector)
{
    std::vector<CPhotoFace> faces = ReadPhotoFaces(path, language, describe, detector);
    return std::move(faces.front());
}

CPhotoEnrolment::CPhotoEnrolment(CMemberManager& members, CMemberDatabase& database,
                                 const CPanelSettings& settings, QWidget* owner, std::function<bool()> busy)
    : members_(members), database_(database), settings_(settings), owner_(owner),
      busy_(std::move(busy))
{
}

namespace {

// Names in the order a person counts: runs of digits compare by their value ("2" before
// "10"), the rest without regard to case. Not every Qt build's collator knows numbers.
bool CountingOrder(const QString& a, const QString& b)
{
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            const qsizetype si = i, sj = j;
            while (i < a.size() && a[i].isDigit())
                ++i;
            while (j < b.size() && b[j].isDigit())
                ++j;
            // Leading zeros do not count; then the longer run is the larger number.
            QStringView x = QStringView(a).mid(si, i - si), y = QStringView(b).mid(sj, j - sj);
            while (x.size() > 1 && x.front() == QLatin1Char('0'))
                x = x.mid(1);
            while (y.size() > 1 && y.front() == QLatin1Char('0'))
                y = y.mid(1);
            if (x.size() != y.size())
                return x.size() < y.size();
            if (const int c = x.compare(y); c != 0)
                return c < 0;
            continue;
        }
        const QChar x = a[i].toCaseFolded(), y = b[j].toCaseFolded();
        if (x != y)
            return x < y;
        ++i;
        ++j;
    }
    if (a.size() - i != b.size() - j)
        return a.size() - i < b.size() - j;
    return a < b;  // names alike but for case or leading zeros: still one order
}

}  // namespace

QStringList PhotoFilesInFolder(const QString& folder)
{
    // With the system entries too (a pipe, a device, a link to one or to nothing, named like a
    // picture): the reading refuses each and the user is told which and why, instead of
    // finding it left out without a word.
    QStringList names =
        QDir(folder).entryList(PictureNamePatterns(), QDir::Files | QDir::System | QDir::NoDotAndDotDot);
    std::sort(names.begin(), names.end(), CountingOrder);
    QStringList files;
    for (const QString& name : names)
        files << QDir(folder).filePath(name);
    return files;
}

void CPhotoEnrolment::OnEnrolFromPhotos() { Enrol(false); }

void CPhotoEnrolment::OnEnrolFromPhotoFolder() { Enrol(true); }

void CPhotoEnrolment::Enrol(bool fromFolder)
{
    const int language = settings_.Language;
    const QString note = Pick(language, "提示", "Note");
    if (busy_ && busy_()) {
        ShowMessage(Pick(language, "请先停止检测、跟踪、采集或训练。",
                         "Please stop the detection, tracking, collection or training first."),
                    note, MessageIcon::Warning, owner_);
        return;
    }
    QStringList files = PickPhotoFiles(owner_,
                                       fromFolder ? Pick(language, "选择存放一个人照片的文件夹",
                                                         "Choose a folder of photos of one person")
                                                  : Pick(language, "选择一个人的照片", "Choose photos of one person"),
                                       language, fromFolder);
    if (files.isEmpty())
        return;
    if (fromFolder) {
        const QString folder = files.front();
        files = PhotoFilesInFolder(folder);
        if (files.isEmpty()) {
            ShowMessage(Pick(language, "文件夹“%1”中没有图片文件（%2）。请选择存放此人照片的文件夹。",
                             "The folder \"%1\" holds no picture files (%2). Choose a folder that holds photos of the "
                             "person.")
                            .arg(QDir::toNativeSeparators(folder), PictureNamePatterns().join(QLatin1Char(' '))),
                        note, MessageIcon::Warning, owner_);
            return;
        }
    }

    // The member's descriptors are taken with its pictures, whichever recogniser names faces.
    EnsureDeepRecogniser();
    const bool describe = DeepRecogniserAvailable();
    const FaceDetector detector = DetectorFor(CSettingsStore::GetProfileInt(setting::Recogniser));
    std::unique_ptr<QProgressDialog> progress;
    if (files.size() > 1) {
        progress = std::make_unique<QProgressDialog>(
            Pick(language, "正在从照片中查找人脸……", "Finding the faces in the photos…"), Pick(language, "取消", "Cancel"),
            0, static_cast<int>(files.size()), owner_);
        progress->setWindowModality(Qt::WindowModal);
        progress->setMinimumDuration(0);
        progress->setValue(0);
    }
    std::vector<CPhotoFace> usable;
    QStringList usableFiles, refused;
    for (int i = 0; i < files.size(); ++i) {
        if (progress != nullptr) {
            progress->setValue(i);
            QCoreApplication::processEvents();
            if (progress->wasCanceled())
                return;  // nothing stored, as the user asked
        }
        std::vector<CPhotoFace> faces = ReadPhotoFaces(files[i], language, describe, detector);
        const QString name = QFileInfo(files[i]).fileName();
        if (faces.front().refusal != PhotoRefusal::None) {
            refused << name + QStringLiteral(": ") + RefusalText(faces.front(), language);
            continue;
        }
        for (std::size_t k = 0; k < faces.size(); ++k) {
            // Which of several faces is meant only the user knows: each is offered on its own.
            usableFiles << (faces.size() == 1 ? name
                                              : Pick(language, "%1（第 %2 张脸，共 %3 张）", "%1 (face %2 of %3)")
                                                    .arg(name)
                                                    .arg(k + 1)
                                                    .arg(faces.size()));
            usable.push_back(std::move(faces[k]));
        }
    }
    progress.reset();

    if (usable.empty()) {
        ShowMessage((refused.isEmpty() ? QString()
                                       : Pick(language, "以下照片没有可用的人脸：\n", "These photos have no usable face:\n") +
                                             refused.join(QLatin1Char('\n')) + QStringLiteral("\n\n")) +
                        Pick(language, "没有可用的人脸，未采集任何成员。", "No usable face: no member was enrolled."),
                    note, MessageIcon::Warning, owner_);
        return;
    }
    // The user sees each face found and keeps only those of the person meant.
    QStringList leftOut;
    if (!ConfirmFaces(owner_, refused, &usable, &usableFiles, &leftOut))
        return;

    MemberDetails details;
    if (!members_.AskNewMember(&details))
        return;
    const QString name = details.name;

    // Ten pictures: the usable ones, then their mirror images, then repeats.
    std::vector<std::vector<unsigned char>> pictures;
    QStringList filled;
    const int n = static_cast<int>(usable.size());
    for (const CPictureSource& source : FillPlan(n)) {
        const std::vector<unsigned char>& small = usable[static_cast<std::size_t>(source.face)].small;
        pictures.push_back(source.mirrored ? MirrorPicture(small) : small);
        const QString file = usableFiles[source.face];
        if (source.repeated)
            filled << (source.mirrored ? Pick(language, "%1（镜像，重复）", "%1 (mirrored, repeated)")
                                       : Pick(language, "%1（重复）", "%1 (repeated)"))
                          .arg(file);
        else if (source.mirrored)
            filled << Pick(language, "%1（镜像）", "%1 (mirrored)").arg(file);
    }
    std::vector<float> descriptors;
    for (const CPhotoFace& face : usable)
        descriptors.insert(descriptors.end(), face.descriptor.begin(), face.descriptor.end());

    db::CRecordset recordset;
    long long memberId = 0;
    const bool stored = database_.With([&](db::CConnection& connection) {
        StartNewMemberRecord(recordset, connection, details);
        for (int k = 0; k < kPhotosPerMember; ++k)
            recordset.AppendChunk(PhotoColumn(k + 1), pictures[static_cast<std::size_t>(k)].data(), kPictureBytes);
        // One transaction stores the whole record with its descriptors, or nothing.
        db::CTransaction transaction(connection);
        recordset.Update();
        memberId = CurrentMemberId(recordset);
        if (memberId <= 0)
            memberId = sqlite3_last_insert_rowid(connection.Handle());
        if (!descriptors.empty())
            StoreDescriptors(connection, memberId, DescriptorKind(), DescriptorLength(), descriptors);
        transaction.Commit();
        recordset.Close();
    });
    if (recordset.IsOpen()) {
        try {
            recordset.Close();  // an unstored new record goes with the edit buffer
        } catch (const db::CDatabaseError&) {
        }
    }
    if (!stored)
        return;
    const int count = database_.Members() + 1;
    database_.SetMembers(count);
    CSettingsStore::WriteProfileInt(setting::RecordNum, count);
    members_.Add(name);
    members_.SetId(name, memberId);

    QStringList problems;
    if (!descriptors.empty())
        CFaceGallery::Instance().Set(memberId, descriptors);
    // The photo is the first usable face; the cut face is a frame of its own.
    {
        const QImage& colour = usable.front().face;
        const int w = colour.width(), h = colour.height();
        const std::vector<unsigned char> frame = CameraFrameOf(colour, w);
        const FaceRect whole{0, 0, w - 1, h - 1};
        QString photoFailure;
        const QString photoPath = PhotoPathFor(name, memberId);
        if (!WriteFacePhoto(frame.data(), w, h, whole, photoPath, &photoFailure))
            problems << Pick(language, "照片无法写入“%1”（%2）；成员列表中不显示照片。",
                             "The photo could not be written to \"%1\" (%2); the member list shows no photo.")
                            .arg(photoPath, photoFailure);
    }
    // The member just enrolled is the one the user looks for next, with its photo.
    members_.Show(memberId);

    QString done = Pick(language, "成员“%1”已用 %2 张照片采集。", "The member \"%1\" is enrolled from %2 photos.")
                       .arg(name)
                       .arg(n);
    if (!filled.isEmpty())
        done += Pick(language, "\n为凑足十张图像，以下图像被重复或镜像：\n",
                     "\nTo make up the ten pictures, these were repeated or mirrored:\n") +
                filled.join(QLatin1Char('\n'));
    if (!leftOut.isEmpty())
        done += Pick(language, "\n一个成员只保存十张图像，以下照片未使用：\n",
                     "\nA member keeps ten pictures; these photos were not used:\n") +
                leftOut.join(QLatin1Char('\n'));
    if (!problems.isEmpty())
        done += QStringLiteral("\n\n") + problems.join(QLatin1Char('\n'));
    if (settings_.Recogniser != 1)  // the deep recogniser names the member already
        done += Pick(language, "\n\n请勿忘训练样本, 以避免识别错误!", "\n\nDon't forget to train samples!");
    ShowMessage(done, note, problems.isEmpty() ? MessageIcon::Information : MessageIcon::Warning, owner_);
}

}  // namespace vizara
