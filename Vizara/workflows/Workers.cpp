#include "Workers.h"

#include "../shell/Engines.h"
#include "../shell/Settings.h"
#include "../shell/VizaraDoc.h"
#include "DeepRecogniser.h"
#include "FaceFinder.h"
#include "Members.h"
#include "ModelStore.h"
#include "Recogniser.h"
#include "Training.h"
#include "../shell/Commands.h"
#include "../shell/Modal.h"

#include <Huetrail.h>
#include <Normkit.h>

#include <NewFile.h>

#include <QDir>
#include <QFile>
#include <QtEndian>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <thread>

namespace vizara {

namespace {

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Sleeps in short steps while the flag stays set, so that leaving never waits out a pause.
void SleepWhile(const std::atomic<int>& flag, int ms)
{
    for (int slept = 0; slept < ms && flag.load() != 0; slept += 20)
        SleepMs(std::min(20, ms - slept));
}

// Tells the user why no picture is being taken, once the same reason has lasted two seconds
// (a face that turns away for a moment is no news), and clears the hint at the next picture.
class CCollectionHints {
public:
    CCollectionHints(CWorkerSink& sink, int run) : sink_(sink), run_(run) {}
    void Note(int reason)
    {
        const auto now = std::chrono::steady_clock::now();
        if (reason != pending_) {
            pending_ = reason;
            since_ = now;
        }
        if (reason != shown_ && (reason == kHintNone || now - since_ >= std::chrono::seconds(2))) {
            shown_ = reason;
            sink_.CollectionHint(run_, reason);
        }
    }

private:
    CWorkerSink& sink_;
    int run_;
    int pending_ = kHintNone;
    int shown_ = kHintNone;
    std::chrono::steady_clock::time_point since_ = std::chrono::steady_clock::now();
};

// What the user can change about a face the frontal test refused.
int RefusalHint(int verdict)
{
    switch (verdict) {
    case NORMKIT_NOT_LEVEL:
        return kHintNotLevel;
    case NORMKIT_TOO_DARK:
        return kHintTooDark;
    default:
        return kHintNotFrontal;
    }
}

// Runs the camera again however the training after a collection ends.
struct CPreviewPause {
    CPreviewPause() { Engines().CamgrabVideoStop(); }
    ~CPreviewPause() { Engines().CamgrabVideoRun(); }
    CPreviewPause(const CPreviewPause&) = delete;
    CPreviewPause& operator=(const CPreviewPause&) = delete;
};

// What ended a worker early, for the user: the database's own words, or what ran out.
QString FailureText(const std::exception& error)
{
    if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr)
        return QStringLiteral("out of memory");
    return QString::fromUtf8(error.what());
}

template <typename T>
void PutLittleEndian(unsigned char*& out, T value)
{
    qToLittleEndian(value, out);
    out += sizeof(T);
}

// Frames of one worker run: allocated once, at the size read at the start.
struct CFrames {
    CFrames(int W, int H) : bytes(W > 0 && H > 0 ? static_cast<std::size_t>(W) * H * 3 : 0), frame(bytes), reversed(bytes) {}
    // The newest frame, reversed; false while the camera has none of this size (before its
    // first frame, or after a format change), and the pass then looks at nothing.
    bool Take()
    {
        if (bytes == 0)
            return false;
        int len = static_cast<int>(bytes);
        if (Engines().CamgrabGetVideoFrame(&len, frame.data()) == 0)
            return false;
        ReverseBytes(frame.data(), reversed.data(), bytes);
        return true;
    }
    std::size_t bytes;
    std::vector<unsigned char> frame;
    std::vector<unsigned char> reversed;
};

}  // namespace

void ReverseBytes(const unsigned char* frame, unsigned char* reversed, std::size_t len)
{
    std::reverse_copy(frame, frame + len, reversed);
}

bool FaceInFrame(const FaceRect& f, int W, int H)
{
    return f.left >= 0 && f.top >= 0 && f.left <= f.right && f.top <= f.bottom && f.right < W && f.bottom < H;
}

bool FaceInsideFrame(const FaceRect& f, int W, int H)
{
    return f.left > 0 && f.top > 0 && f.right < W - 1 && f.bottom < H - 1;
}

std::vector<unsigned char> CutFace(const unsigned char* frame, int W, int H, const FaceRect& f)
{
    const int w = f.right - f.left + 1;
    const int h = f.bottom - f.top + 1;
    std::vector<unsigned char> face(static_cast<std::size_t>(w) * h * 3);
    const std::size_t row = static_cast<std::size_t>(W) * 3;
    unsigned char* out = face.data();
    for (int y = H - 1 - f.bottom; y <= H - 1 - f.top; ++y) {
        const unsigned char* in = frame + static_cast<std::size_t>(y) * row + static_cast<std::size_t>(W - 1 - f.right) * 3;
        out = std::copy(in, in + static_cast<std::size_t>(w) * 3, out);
    }
    return face;
}

QRect PictureRect(const FaceRect& f, int W)
{
    return QRect(QPoint(W - 1 - f.right, f.top), QPoint(W - 1 - f.left, f.bottom));
}

QRect FacePaneSource(const QRect& videoRect, int W, int H, const FaceRect& f)
{
    const int left = W - f.right - 1;
    const int top = f.top;
    const int right = W - f.left - 1;
    const int bottom = f.bottom;
    const double sx = static_cast<double>(videoRect.width()) / W;
    const double sy = static_cast<double>(videoRect.height()) / H;
    return QRect(static_cast<int>(sx * left), static_cast<int>(sy * top), static_cast<int>(sx * (right - left)),
                 static_cast<int>(sy * (bottom - top)));
}

QImage DrawFacePane(const QImage& shown, const QRect& videoRect, int W, int H, const FaceRect& face,
                    const QRect& paneRect)
{
    if (shown.isNull() || W <= 0 || H <= 0 || videoRect.width() <= 0 || videoRect.height() <= 0 || paneRect.isEmpty())
        return QImage();
    // The view paints the picture stretched over its client area; a view-coordinate source
    // maps back onto the picture by the same stretch.
    const QRect source = FacePaneSource(videoRect, W, H, face);
    const double kx = static_cast<double>(shown.width()) / videoRect.width();
    const double ky = static_cast<double>(shown.height()) / videoRect.height();
    const QRectF inPicture(source.x() * kx, source.y() * ky, source.width() * kx, source.height() * ky);
    QImage pane(paneRect.size(), QImage::Format_RGB32);
    pane.fill(Qt::black);
    QPainter painter(&pane);
    painter.drawImage(QRectF(0, 0, paneRect.width(), paneRect.height()), shown, inPicture);
    return pane;
}

bool WriteFacePhoto(const unsigned char* frame, int W, int H, const FaceRect& face, const QString& path,
                    QString* error)
{
    if (frame == nullptr || !FaceInFrame(face, W, H)) {
        if (error != nullptr)
            *error = QStringLiteral("no face in the frame");
        return false;
    }
    const int w = face.right - face.left + 1;
    const int h = face.bottom - face.top + 1;
    const std::size_t stride = static_cast<std::size_t>((24 * w + 31) / 8) & ~static_cast<std::size_t>(3);
    const std::size_t pixels = stride * static_cast<std::size_t>(h);
    QByteArray file(static_cast<qsizetype>(54 + pixels), '\0');
    auto* out = reinterpret_cast<unsigned char*>(file.data());
    *out++ = 'B';
    *out++ = 'M';
    PutLittleEndian<quint32>(out, static_cast<quint32>(54 + pixels));
    PutLittleEndian<quint16>(out, 0);
    PutLittleEndian<quint16>(out, 0);
    PutLittleEndian<quint32>(out, 54);
    PutLittleEndian<quint32>(out, 40);
    PutLittleEndian<qint32>(out, w);
    PutLittleEndian<qint32>(out, h);  // positive: bottom row first
    PutLittleEndian<quint16>(out, 1);
    PutLittleEndian<quint16>(out, 24);
    // compression, image size, resolutions and colour counts stay 0
    out = reinterpret_cast<unsigned char*>(file.data()) + 54;
    const std::vector<unsigned char> cut = CutFace(frame, W, H, face);
    const std::size_t row = static_cast<std::size_t>(w) * 3;
    for (int y = 0; y < h; ++y)
        std::copy_n(cut.data() + static_cast<std::size_t>(y) * row, row, out + static_cast<std::size_t>(y) * stride);

    // Never over an existing file or through a link: the name may be another member's photo
    // from before names were escaped, or a link a stranger planted out of the working folder.
    std::string why;
    if (WriteNewFile(QFile::encodeName(path).toStdString(), file.constData(), static_cast<std::size_t>(file.size()),
                     QFile::encodeName(QDir::currentPath()).toStdString(), &why))
        return true;
    if (error != nullptr)
        *error = QString::fromLocal8Bit(why.c_str());
    return false;
}

namespace {

// The judge learns the pictures the model was trained on: the recordset's members, in record
// order, ten pictures each. A picture that is not the size a picture must be is left out (the
// model's key file already vouches for the members; a damaged picture only weakens its
// member's comparison).
void LoadJudgeFromTable(db::CRecordset& recordset, int members)
{
    LoadStrangerJudge(members, kPhotosPerMember, [&](int member, int picture, unsigned char* bytes) {
        if (member >= recordset.RecordCount())
            return false;
        recordset.Move(member);
        if (recordset.IsEOF())
            return false;
        const db::Bytes chunk = recordset.GetChunk(PhotoColumn(picture + 1), kPictureBytes);
        if (chunk.size() != static_cast<std::size_t>(kPictureBytes))
            return false;
        std::copy(chunk.begin(), chunk.end(), bytes);
        return true;
    });
}

}  // namespace

int DetectionWorker(std::shared_ptr<CThreadParams> params)
{
    CThreadParams& p = *params;
    const int W = p.videoWidth;
    const int H = p.videoHeight;
    CFrames frames(W, H);
    unsigned char small[kPictureBytes];
    std::vector<double> features;
    bool networkBuilt = false;
    QString failure;

    try {
        if (p.connection == nullptr || p.recordset == nullptr)
            throw db::CDatabaseError("The member database is not open");
        p.recordset->Open(kAllMembersQuery, *p.connection);
        const int dimR = CSettingsStore::GetProfileInt(setting::DimentionR);
        const int dimC = CSettingsStore::GetProfileInt(setting::DimentionC);
        // A model trained on other members, or of another shape, or damaged, would name faces
        // after the wrong records: it is loaded only when it fits, and nobody is named without it.
        const std::vector<long long> keys = MemberKeys(*p.recordset);
        const bool modelUsable = CheckStoredModel(keys, dimR, dimC, p.cell).fit == ModelFit::Fits;
        if (modelUsable) {
            LoadRecogniser(dimR, dimC, static_cast<int>(keys.size()));
            networkBuilt = true;
        }
        features.assign(static_cast<std::size_t>(std::max(dimR, 1)) * std::max(dimC, 1), 0.0);
        // The deep recogniser names members by their keys: today's, sorted for the search,
        // and each key's record number for its name.
        std::vector<long long> sortedKeys(keys);
        std::sort(sortedKeys.begin(), sortedKeys.end());
        std::map<long long, long> recordOf;
        for (std::size_t k = 0; k < keys.size(); ++k)
            recordOf[keys[k]] = static_cast<long>(k);
        std::vector<float> descriptor(static_cast<std::size_t>(std::max(DescriptorLength(), 1)));
        CUprightFrame upright;
        std::shared_ptr<const CGallery> gallery;
        unsigned galleryGeneration = 0;

        int previous = 0;
        bool boxesShown = false;
        std::vector<QRect> boxes;
        while (p.detectRun.load() != 0) {
            const bool taken = frames.Take();
            // The recogniser may be chosen again while the worker runs: the detector follows it.
            const FaceDetector detector = DetectorFor(p.recogniser.load());
            if (taken && detector == FaceDetector::Deep)
                upright.From(frames.frame.data(), W, H);
            const std::vector<FaceRect> faces =
                taken ? FindFaces(detector, frames.reversed.data(), upright.Data(), W, H, p.perNum.load())
                      : std::vector<FaceRect>();
            const bool found = !faces.empty();
            const bool recognising = p.recognizeOn.load() != 0;
            boxes.clear();
            if (found) {
                const int n = std::clamp(static_cast<int>(faces.size()), 0, kFacePanes);
                for (int i = n; i < previous; ++i)
                    p.sink->ErasePane(i);
                previous = n;
                const QImage shown = p.videoDC != nullptr ? p.videoDC->Picture() : QImage();
                const int session = p.recognitionSession.load();
                const bool deep = recognising && detector == FaceDetector::Deep;
                if (deep) {
                    // The model may have been loaded after the worker started (the recogniser
                    // chosen while it runs).
                    descriptor.resize(static_cast<std::size_t>(std::max(DescriptorLength(), 1)));
                    // A collection or a deletion since the last look changed the gallery.
                    if (gallery == nullptr || galleryGeneration != CFaceGallery::Instance().Generation()) {
                        galleryGeneration = CFaceGallery::Instance().Generation();
                        gallery = CFaceGallery::Instance().Snapshot();
                    }
                }
                for (int i = 0; i < n; ++i) {
                    const FaceRect& face = faces[static_cast<std::size_t>(i)];
                    boxes.push_back(PictureRect(face, W));
                    if (!recognising) {
                        p.sink->ShowPane(i, DrawFacePane(shown, p.videoRect, W, H, face, p.paneRects[i]));
                        continue;
                    }
                    if (deep) {
                        // The network takes faces turned a little aside as well: no frontal test.
                        p.sink->ShowPane(i, DrawFacePane(shown, p.videoRect, W, H, face, p.paneRects[i]));
                        if (!upright.Describe(face, descriptor.data()))
                            continue;
                        const CDeepAnswer answer = NameByGallery(*gallery, sortedKeys, descriptor.data());
                        const auto record = recordOf.find(answer.id);
                        const QString sureness = SurenessText(answer, p.language);
                        QString name;
                        if (answer.stranger && (p.rejectStranger.load() != 0 || answer.id == 0))
                            p.sink->ShowName(i, Pick(p.language, "陌生人", "Unknown"), session, true, sureness);
                        else if (record != recordOf.end() && MemberNameAt(*p.recordset, record->second, &name))
                            p.sink->ShowName(i, name, session, false, sureness);
                        continue;
                    }
                    std::vector<unsigned char> cut = CutFace(frames.frame.data(), W, H, face);
                    int w = face.right - face.left + 1;
                    int h = face.bottom - face.top + 1;
                    std::vector<unsigned char> grey(static_cast<std::size_t>(w) * h);
                    int size = w * h;
                    if (Normkit_FrontalFace(cut.data(), grey.data(), &size, &w, &h) == 0)
                        continue;  // not frontal: pane and name stay as they were
                    cut = {};
                    p.sink->ShowPane(i, DrawFacePane(shown, p.videoRect, W, H, face, p.paneRects[i]));
                    Normkit_Zoom(grey.data(), &w, &h, small);
                    if (!modelUsable)
                        continue;
                    QString name;
                    if (p.rejectStranger.load() == 0) {
                        if (MemberNameAt(*p.recordset, RecogniseFace(small, features.data()), &name))
                            p.sink->ShowName(i, name, session, false, QString());
                        continue;
                    }
                    if (!StrangerJudgeLoaded())
                        LoadJudgeFromTable(*p.recordset, static_cast<int>(keys.size()));
                    const FaceMatch match = MatchFace(small, features.data());
                    if (IsStranger(match))
                        p.sink->ShowName(i, Pick(p.language, "陌生人", "Unknown"), session, true, QString());
                    else if (MemberNameAt(*p.recordset, match.member, &name))
                        p.sink->ShowName(i, name, session, false, QString());
                }
            }
            // After the names: the view labels each box with its pane's name.
            if (taken && (!boxes.empty() || boxesShown)) {
                p.sink->ShowBoxes(p.run, boxes);
                boxesShown = !boxes.empty();
            }
            if (found && recognising)
                SleepWhile(p.detectRun, 100);
            SleepWhile(p.detectRun, 222);
        }
    } catch (const std::exception& error) {
        failure = FailureText(error);
    }

    if (networkBuilt)
        ReleaseRecogniser();
    if (p.recordset != nullptr && p.recordset->IsOpen()) {
        try {
            p.recordset->Close();
        } catch (const db::CDatabaseError&) {
        }
    }
    p.recordset.reset();
    p.sink->EnableMenuCommands();
    p.sink->DetectionEnded(p.run, failure);
    return 0;
}

int TrackingWorker(std::shared_ptr<CThreadParams> params)
{
    CThreadParams& p = *params;
    const int W = p.videoWidth;
    const int H = p.videoHeight;
    Huetrail_Init(&W, &H);
    CFrames frames(W, H);
    FaceRectArray3 faces{};
    FaceRect& tracked = faces.array.rects[0];

    bool found = false;
    CUprightFrame upright;
    while (p.trackRun.load() != 0) {
        const bool taken = frames.Take();
        const FaceDetector detector = DetectorFor(p.recogniser.load());
        if (taken && detector == FaceDetector::Deep)
            upright.From(frames.frame.data(), W, H);
        const std::vector<FaceRect> start =
            taken ? FindFaces(detector, frames.reversed.data(), upright.Data(), W, H, 1) : std::vector<FaceRect>();
        if (!start.empty()) {
            faces.array.count = 1;
            tracked = start.front();
            found = true;
            break;
        }
        SleepWhile(p.trackRun, 222);
    }
    bool lostAtBorder = false;
    if (found) {
        Huetrail_ExtrackFeature(frames.reversed.data(), &faces.array, &W);
        while (p.trackRun.load() != 0 && FaceInsideFrame(tracked, W, H)) {
            Huetrail_Track(frames.reversed.data(), &faces.array, &W);
            frames.Take();
            const QImage shown = p.videoDC != nullptr ? p.videoDC->Picture() : QImage();
            if (FaceInFrame(tracked, W, H)) {
                p.sink->ShowPane(kTrackingPane, DrawFacePane(shown, p.videoRect, W, H, tracked, p.paneRects[kTrackingPane]));
                p.sink->ShowBoxes(p.run, {PictureRect(tracked, W)});
            }
            SleepWhile(p.trackRun, 100);
        }
        lostAtBorder = !FaceInsideFrame(tracked, W, H);
    }
    SleepMs(222);
    p.sink->EnableMenuCommands();
    p.sink->TrackingEnded(p.run, lostAtBorder);
    return 0;
}

namespace {

// The training that follows a collection, on the collection worker's thread.
void TrainAfterCollection(CThreadParams& p, int members)
{
    const int language = p.language;
    CPreviewPause pause;
    ShowMessage(p.rejectStranger.load() != 0
                    ? Pick(language, "开始训练样本, 它对系统要求较高, 请耐心等待数分钟!", "Please wait a minute!")
                    : Pick(language, "开始训练样本, 它对系统要求较高, 请耐心等待数分钟! 没有设置陌生人拒绝机制!",
                           "Please wait a minute! No set to reject stranger in Vizara!"),
                Pick(language, "信息", "Information"), MessageIcon::Information);
    p.sink->TrainingProgress(0);
    p.sink->TrainingProgress(10);
    QString failure;
    try {
        TrainFromMemberTable(*p.recordset, *p.connection, members, p.epoch, p.stopGene, p.cell,
                             [&p](int percent) { p.sink->TrainingProgress(percent); });
    } catch (const std::exception& error) {
        failure = FailureText(error);
    }
    p.sink->TrainingProgress(-1);
    if (!failure.isEmpty()) {
        ShowMessage(Pick(language, "训练失败：", "Training failed: ") + failure, Pick(language, "错误", "Error"),
                    MessageIcon::Error);
        return;
    }
    ShowMessage(Pick(language, "训练样本结束!", "Training samples is over!"), Pick(language, "信息", "Information"),
                MessageIcon::Information);
}

}  // namespace

int CollectionWorker(std::shared_ptr<CThreadParams> params)
{
    CThreadParams& p = *params;
    const int W = p.videoWidth;
    const int H = p.videoHeight;
    const int language = p.language;
    bool stored = false;
    int members = p.memberCount;
    long long memberId = 0;
    QString photoPath, photoFailure;
    QString failure;
    std::vector<float> descriptors;  // the deep recogniser's, one per picture taken

    try {
        if (p.connection == nullptr || p.recordset == nullptr || !p.recordset->IsOpen())
            throw db::CDatabaseError("The member database is not open");
        CFrames frames(W, H);
        unsigned char small[kPictureBytes];
        const bool describe = DeepRecogniserAvailable();
        CUprightFrame upright;
        std::vector<float> descriptor(static_cast<std::size_t>(std::max(DescriptorLength(), 1)));
        p.sink->CollectionProgress(p.run, 0);
        CCollectionHints hints(*p.sink, p.run);
        int n = 0;
        std::vector<QRect> boxes;
        bool boxesShown = false;
        while (n < kPhotosPerMember && p.collectRun.load() != 0) {
            const bool taken = frames.Take();
            const FaceDetector detector = DetectorFor(p.recogniser.load());
            if (taken && (detector == FaceDetector::Deep || describe))
                upright.From(frames.frame.data(), W, H);
            // Every face in view is looked for: with two, the pictures could be of either.
            const std::vector<FaceRect> found =
                taken ? FindFaces(detector, frames.reversed.data(), upright.Data(), W, H, kFacePanes)
                      : std::vector<FaceRect>();
            boxes.clear();
            for (const FaceRect& one : found)
                boxes.push_back(PictureRect(one, W));
            // The face being taken is boxed on the preview (several: each as not taken).
            if (taken && (!boxes.empty() || boxesShown)) {
                p.sink->ShowBoxes(p.run, boxes);
                boxesShown = !boxes.empty();
            }
            if (boxes.size() > 1) {
                hints.Note(kHintSeveralFaces);
                SleepWhile(p.collectRun, 200);
                continue;
            }
            if (boxes.size() == 1) {
                const std::vector<FaceRect> cascade =
                    detector == FaceDetector::Deep
                        ? FindFaces(FaceDetector::Cascade, frames.reversed.data(), nullptr, W, H, kFacePanes)
                        : std::vector<FaceRect>();
                const FaceRect face = NormaliserBox(detector, found.front(), cascade, W, H);
                std::vector<unsigned char> cut = CutFace(frames.frame.data(), W, H, face);
                int w = face.right - face.left + 1;
                int h = face.bottom - face.top + 1;
                std::vector<unsigned char> grey(static_cast<std::size_t>(w) * h);
                int size = w * h;
                if (Normkit_FrontalFace(cut.data(), grey.data(), &size, &w, &h) == 0) {
                    hints.Note(RefusalHint(Normkit_LastVerdict()));
                    SleepWhile(p.collectRun, 100);
                    continue;
                }
                cut = {};
                Normkit_Zoom(grey.data(), &w, &h, small);
                hints.Note(kHintNone);
                // The deep recogniser's descriptor of the same face, from the colour frame.
                if (describe) {
                    if (upright.Describe(found.front(), descriptor.data()))
                        descriptors.insert(descriptors.end(), descriptor.begin(), descriptor.end());
                }
                ++n;
                p.recordset->AppendChunk(PhotoColumn(n), small, kPictureBytes);
                p.sink->CollectionProgress(p.run, n * 10);
                if (n == kPhotosPerMember) {
                    // One transaction stores the whole record with its descriptors: a
                    // collection cut short by the user, an error or the end of the process
                    // leaves no trace in the table, and no member without its descriptors.
                    {
                        db::CTransaction transaction(*p.connection);
                        p.recordset->Update();
                        // The stored record is read back with its key; the connection knows it too.
                        memberId = CurrentMemberId(*p.recordset);
                        if (memberId <= 0)
                            memberId = sqlite3_last_insert_rowid(p.connection->Handle());
                        if (!descriptors.empty())
                            StoreDescriptors(*p.connection, memberId, DescriptorKind(), DescriptorLength(),
                                             descriptors);
                        transaction.Commit();
                    }
                    stored = true;
                    members = p.memberCount + 1;
                    p.recordset->Close();
                    CSettingsStore::WriteProfileInt(setting::RecordNum, members);
                    // At once, so that the deep recogniser names the member without a training.
                    if (!descriptors.empty())
                        CFaceGallery::Instance().Set(memberId, descriptors);
                    // Without a photo the member is still complete: the file is only shown.
                    photoPath = PhotoPathFor(p.memberName, memberId);
                    if (!WriteFacePhoto(frames.frame.data(), W, H, face, photoPath, &photoFailure) &&
                        photoFailure.isEmpty())
                        photoFailure = QStringLiteral("unknown error");
                    break;
                }
            } else {
                hints.Note(kHintNoFace);
            }
            SleepWhile(p.collectRun, 500);
        }
    } catch (const std::exception& error) {
        failure = FailureText(error);
    }
    if (p.recordset != nullptr && p.recordset->IsOpen()) {
        try {
            p.recordset->Close();  // an unstored new record goes with the edit buffer
        } catch (const db::CDatabaseError&) {
        }
    }
    p.sink->CollectionProgress(p.run, -1);

    if (stored && !photoFailure.isEmpty())
        ShowMessage(Pick(language, "成员“%1”已保存，但其照片无法写入“%2”（%3）。识别不受影响，只是成员列表中不显示照片。"
                                   "如需照片，请确认该文件夹可写且磁盘有空间，然后删除该成员并重新采集人脸。",
                         "The member \"%1\" is stored, but its photo could not be written to \"%2\" (%3). "
                         "Recognition is not affected; only the photo in the member list is missing. To have a photo, "
                         "make sure the folder can be written and the disk has room, then delete the member and "
                         "collect the faces again.")
                        .arg(p.memberName, photoPath, photoFailure),
                    Pick(language, "提示", "Note"), MessageIcon::Warning);

    // The deep recogniser named the member the moment it was stored: nothing to train, and so
    // nothing to ask. The classical one is trained when the user chooses it again.
    if (stored && p.recogniser.load() != 1) {
        const int goOn = ShowMessage(Pick(language, "请确认是否继续采集人脸?", "Continue to collect faces?"),
                                     Pick(language, "确认", "Question"), MessageIcon::Question);
        if (goOn == 1)
            ShowMessage(Pick(language, "如果不再采集人脸, 请勿忘训练样本, 以避免识别错误!",
                             "If you don't continue to collect faces, don't forget to train samples!"),
                        Pick(language, "提示", "Note"), MessageIcon::Warning);
        else
            TrainAfterCollection(p, members);
    }
    p.recordset.reset();
    p.sink->EnableMenuCommands();
    p.sink->CollectionEnded(p.run, stored, members, memberId, failure);
    return 0;
}

}  // namespace vizara
