// The detection worker's work on three faces in a 640 × 480 frame: one pass of detection and
// one of recognition, timed without the worker's pauses; then the real worker on its thread
// against a file-backed camera, for what it costs the process and the live preview.
#include "DeepRecogniser.h"
#include "Members.h"
#include "StoredFaces.h"
#include "Training.h"
#include "Views.h"
#include "VizaraDoc.h"
#include "WorkflowBench.h"
#include "Workers.h"

#include <Camgrab.h>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPainter>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

using namespace vizara;
using Clock = std::chrono::steady_clock;

constexpr int kW = 640;
constexpr int kH = 480;
constexpr int kMembers = 10;
const QRect kVideoRect(0, 0, kW, kH);  // the view shows the frame at its own size
const QRect kPaneRect(0, 0, 114, 114);

// Three faces94 people side by side on mid grey, a little larger than the database pictures
// so that each face is wider than the fifth of the frame the detector starts at. Top-down
// BGR, as the video view's surface keeps it.
QImage ComposeThreeFaces(const QString& root)
{
    const std::vector<QStringList> people = bench::People(root);
    QImage canvas(kW, kH, QImage::Format_BGR888);
    canvas.fill(QColor(128, 128, 128));
    QPainter painter(&canvas);
    for (int i = 0; i < 3; ++i) {
        const QImage face(people[static_cast<std::size_t>(i)].value(0));
        if (face.isNull())
            return QImage();
        painter.drawImage(QRect(8 + i * 212, 120, 200, 222), face);
    }
    return canvas;
}

// The frame buffer the camera delivers for a top-down picture: BGR, bottom row first.
std::vector<unsigned char> CameraFrame(const QImage& bgrTopDown)
{
    const std::size_t row = static_cast<std::size_t>(kW) * 3;
    std::vector<unsigned char> frame(row * kH);
    for (int y = 0; y < kH; ++y)
        std::memcpy(&frame[static_cast<std::size_t>(kH - 1 - y) * row], bgrTopDown.constScanLine(y), row);
    return frame;
}

// A working folder with the composed camera picture and, when asked, a member table of ten
// people and a recogniser trained on it (the DimentionR and DimentionC settings written).
struct CWorkersFixture {
    bench::CBenchHome home;
    QImage shown;
    std::vector<unsigned char> camera;
    db::CRecordset recordset;

    bool Prepare(benchmark::State& state, bool trained)
    {
        const QString root = bench::DataRoot();
        if (root.isEmpty()) {
            state.SkipWithError("VIZARA_TEST_DATA holds no faces94/ and orl/");
            return false;
        }
        shown = ComposeThreeFaces(root);
        if (shown.isNull()) {
            state.SkipWithError("the faces94 pictures could not be read");
            return false;
        }
        camera = CameraFrame(shown);
        if (!trained)
            return true;
        if (!bench::FillMemberTable(home.connection, kMembers, root)) {
            state.SkipWithError("a face picture could not be read");
            return false;
        }
        TrainFromMemberTable(recordset, home.connection, kMembers, home.settings.Epoch, home.settings.StopGene,
                             home.settings.Cell);
        return true;
    }

    // The members' deep descriptors, from their stored pictures, in the gallery.
    bool PrepareDeep(benchmark::State& state)
    {
        EnsureDeepRecogniser();
        if (!DeepRecogniserAvailable()) {
            state.SkipWithError("the face model was not fetched");
            return false;
        }
        std::vector<std::pair<long long, std::vector<float>>> members;
        std::vector<float> descriptor(static_cast<std::size_t>(DescriptorLength()));
        for (const long long id : MemberKeys(home.connection)) {
            OpenMemberById(recordset, home.connection, id);
            std::vector<float> values;
            for (int k = 1; k <= kPhotosPerMember; ++k) {
                const db::Bytes picture = recordset.GetChunk(PhotoColumn(k), kMemberPictureBytes);
                if (picture.size() == static_cast<std::size_t>(kMemberPictureBytes) &&
                    DescribeStoredPicture(picture.data(), descriptor.data()))
                    values.insert(values.end(), descriptor.begin(), descriptor.end());
            }
            recordset.Close();
            members.emplace_back(id, std::move(values));
        }
        {
            db::CTransaction transaction(home.connection);
            for (const auto& [id, values] : members)
                StoreDescriptors(home.connection, id, DescriptorKind(), DescriptorLength(), values);
            transaction.Commit();
        }
        CFaceGallery::Instance().Reset();
        EnsureGallery(home.connection);
        return true;
    }
};

// One pass of the worker's loop body, with the buffers it keeps for a whole run.
class CWorkerPass {
public:
    explicit CWorkerPass(const std::vector<unsigned char>& camera)
        : camera_(camera), frame_(camera.size()), reversed_(camera.size())
    {
    }

    // Faces found (and handled); `frontal` counts those the normaliser accepted.
    int Run(const QImage& shown, db::CRecordset* members, double* features, int* frontal)
    {
        std::memcpy(frame_.data(), camera_.data(), camera_.size());  // as Camgrab_GetVideoFrame copies it
        ReverseBytes(frame_.data(), reversed_.data(), frame_.size());
        FaceRectArray3 faces{};
        faces.array.count = 3;
        if (Haarscan_Detect(reversed_.data(), &faces.array, &kW, &kH, 0) == 0)
            return 0;
        const int n = std::clamp(static_cast<int>(faces.array.count), 0, kFacePanes);
        for (int i = 0; i < n; ++i) {
            const FaceRect& face = faces.array.rects[i];
            if (!FaceInFrame(face, kW, kH))
                continue;
            if (members == nullptr) {
                benchmark::DoNotOptimize(DrawFacePane(shown, kVideoRect, kW, kH, face, kPaneRect));
                continue;
            }
            std::vector<unsigned char> cut = CutFace(frame_.data(), kW, kH, face);
            int w = face.right - face.left + 1;
            int h = face.bottom - face.top + 1;
            std::vector<unsigned char> grey(static_cast<std::size_t>(w) * h);
            int size = w * h;
            if (Normkit_FrontalFace(cut.data(), grey.data(), &size, &w, &h) == 0)
                continue;
            ++*frontal;
            benchmark::DoNotOptimize(DrawFacePane(shown, kVideoRect, kW, kH, face, kPaneRect));
            Normkit_Zoom(grey.data(), &w, &h, small_);
            QString name;
            benchmark::DoNotOptimize(MemberNameAt(*members, RecogniseFace(small_, features), &name));
        }
        return n;
    }

private:
    const std::vector<unsigned char>& camera_;
    std::vector<unsigned char> frame_;
    std::vector<unsigned char> reversed_;
    unsigned char small_[kPictureBytes] = {};
};

// Take the frame, reverse it, find up to three faces, draw their thumbnails.
void BM_DetectionPass(benchmark::State& state)
{
    CWorkersFixture fixture;
    if (!fixture.Prepare(state, false))
        return;
    CWorkerPass pass(fixture.camera);
    int faces = 0;
    for (auto _ : state)
        faces = pass.Run(fixture.shown, nullptr, nullptr, nullptr);
    state.counters["faces"] = faces;
    if (faces != 3)
        state.SkipWithError("the detector did not find the three composed faces");
}
BENCHMARK(BM_DetectionPass)->Unit(benchmark::kMillisecond);

// The same with recognition on: per face the cut-out, the frontal test, the thumbnail, the
// 64 × 64 picture, the projection and the network, and the member's name.
void BM_RecognitionPass(benchmark::State& state)
{
    CWorkersFixture fixture;
    if (!fixture.Prepare(state, true))
        return;
    const int dimR = CSettingsStore::GetProfileInt(setting::DimentionR);
    const int dimC = CSettingsStore::GetProfileInt(setting::DimentionC);
    LoadRecogniser(dimR, dimC, kMembers);
    std::vector<double> features(static_cast<std::size_t>(dimR) * dimC);
    fixture.recordset.Open(kAllMembersQuery, fixture.home.connection);
    CWorkerPass pass(fixture.camera);
    int faces = 0;
    int frontal = 0;
    for (auto _ : state) {
        frontal = 0;
        faces = pass.Run(fixture.shown, &fixture.recordset, features.data(), &frontal);
    }
    fixture.recordset.Close();
    ReleaseRecogniser();
    state.counters["faces"] = faces;
    state.counters["frontal"] = frontal;
    if (faces != 3)
        state.SkipWithError("the detector did not find the three composed faces");
}
BENCHMARK(BM_RecognitionPass)->Unit(benchmark::kMillisecond);

// ---- the worker on its thread ---------------------------------------------------------------

// What the panel would be shown, counted.
class CCountingSink : public CWorkerSink {
public:
    void ShowPane(int, const QImage&) override { ++panes; }
    void ErasePane(int) override {}
    void ShowName(int, const QString&, int, bool, const QString&) override { ++names; }
    void ShowBoxes(int, const std::vector<QRect>&) override {}
    void EnableMenuCommands() override {}
    void DetectionEnded(int, const QString& text) override { failure = text; }
    void TrackingEnded(int, bool) override {}
    void CollectionProgress(int, int) override {}
    void CollectionHint(int, int) override {}
    void TrainingProgress(int) override {}
    void CollectionEnded(int, bool, int, long long, const QString&) override {}

    std::atomic<long> panes{0};
    std::atomic<long> names{0};
    QString failure;  // read after the worker has been joined
};

// The video view's surface with a frame counter in front of it.
struct CCountingPreview {
    CVideoSurface surface;
    std::atomic<long> frames{0};

    CamgrabPreviewHost Host()
    {
        CamgrabPreviewHost host{};
        host.context = this;
        host.present = [](void* context, const unsigned char* frame, int width, int height) {
            auto* preview = static_cast<CCountingPreview*>(context);
            ++preview->frames;
            preview->surface.Present(frame, width, height);
        };
        host.attach = &CVideoSurface::AttachCallback;
        host.detach = [](void* context) { static_cast<CCountingPreview*>(context)->surface.Clear(); };
        return host;
    }
};

enum class Live { PreviewOnly, Detecting, Recognising, RecognisingDeep };

// The composed picture as a file-backed camera (25 frames per second), previewed into a video
// surface, with the detection worker running as the panel starts it (PerNum 3, three 114 × 114
// panes) for three seconds after a second of warming up. Counters: cpu_percent of one core for
// the whole process (capture thread, preview copy, worker), preview_fps, and the thumbnails and
// names the worker showed per second.
void BM_LiveCamera(benchmark::State& state, Live mode)
{
    CWorkersFixture fixture;
    const bool recognising = mode == Live::Recognising || mode == Live::RecognisingDeep;
    if (!fixture.Prepare(state, recognising))
        return;
    if (mode == Live::RecognisingDeep && !fixture.PrepareDeep(state))
        return;
    const std::string still = (fixture.home.Path() / "camera.png").string();
    if (!fixture.shown.save(QString::fromStdString(still))) {
        state.SkipWithError("the camera picture could not be written");
        return;
    }
    setenv("VIZARA_CAMERAS", still.c_str(), 1);
    CCountingPreview preview;
    const CamgrabPreviewHost host = preview.Host();
    Camgrab_Creat();
    // The file camera comes after any devices: the last in the list.
    const CamgrabNameSink names{nullptr, [](void*, const char*) {}};
    const int cameras = Camgrab_EnumDevices(&names);
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(5);
    if (cameras > 0 && Camgrab_Init(cameras - 1, &host) == 0)
        while (preview.frames == 0 && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (preview.frames == 0 || Camgrab_VideoWidth() != kW || Camgrab_VideoHeight() != kH) {
        Camgrab_Exit();
        unsetenv("VIZARA_CAMERAS");
        state.SkipWithError("the file camera does not stream 640 x 480 frames");
        return;
    }

    CCountingSink sink;
    auto params = std::make_shared<CThreadParams>();
    std::thread worker;
    if (mode != Live::PreviewOnly) {
        params->sink = &sink;
        params->perNum = 3;
        params->videoWidth = Camgrab_VideoWidth();
        params->videoHeight = Camgrab_VideoHeight();
        params->memberCount = kMembers;
        params->cell = fixture.home.settings.Cell;
        for (int i = 0; i < kFacePanes; ++i)
            params->paneRects[i] = kPaneRect;
        params->videoRect = kVideoRect;
        params->videoDC = &preview.surface;
        params->recordset = std::make_shared<db::CRecordset>();
        params->connection = &fixture.home.connection;
        params->recognizeOn = recognising ? 1 : 0;
        params->recogniser = mode == Live::RecognisingDeep ? 1 : 0;
        params->recognitionSession = 1;
        params->detectRun = 1;
        worker = std::thread(DetectionWorker, params);
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));

    for (auto _ : state) {
        const long frames = preview.frames;
        const long panes = sink.panes;
        const long named = sink.names;
        const double cpu = bench::ProcessCpuSeconds();
        const Clock::time_point start = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        state.counters["cpu_percent"] = 100.0 * (bench::ProcessCpuSeconds() - cpu) / wall;
        state.counters["preview_fps"] = static_cast<double>(preview.frames - frames) / wall;
        state.counters["panes_per_s"] = static_cast<double>(sink.panes - panes) / wall;
        state.counters["names_per_s"] = static_cast<double>(sink.names - named) / wall;
    }

    if (worker.joinable()) {
        params->detectRun = 0;
        worker.join();
    }
    Camgrab_Exit();
    unsetenv("VIZARA_CAMERAS");
    if (!sink.failure.isEmpty())
        state.SkipWithError(("the worker ended early: " + sink.failure.toStdString()).c_str());
}
BENCHMARK_CAPTURE(BM_LiveCamera, preview_only, Live::PreviewOnly)
    ->Iterations(1)->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LiveCamera, detecting, Live::Detecting)
    ->Iterations(1)->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LiveCamera, recognising, Live::Recognising)
    ->Iterations(1)->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LiveCamera, recognising_deep, Live::RecognisingDeep)
    ->Iterations(1)->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

// ---- the video view ------------------------------------------------------------------------

// One repaint of the video view as the preview makes it at every frame: the 640 × 480 picture
// stretched over a 748 × 560 view, with the given number of labelled face boxes over it. At
// 25 frames per second, every 40 µs of it is one percent of a core.
void BM_VideoViewPaint(benchmark::State& state)
{
    static int argc = 1;
    static char name[] = "Vizara_bench";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);  // widgets need one; the benchmarks run offscreen
    CVideoSurface surface;
    CVizaraDoc doc(&surface);
    CScreenView view(&doc, nullptr);
    view.resize(748, 560);
    const QImage picture = ComposeThreeFaces(bench::DataRoot());
    if (picture.isNull()) {
        state.SkipWithError("no face pictures to show");
        return;
    }
    const std::vector<unsigned char> frame = CameraFrame(picture);
    surface.Present(frame.data(), kW, kH);
    std::vector<CVideoBox> boxes;
    for (int i = 0; i < state.range(0); ++i)
        boxes.push_back(CVideoBox{QRect(20 + i * 212, 150, 170, 170), QStringLiteral("%1  Ann O'Neil").arg(i + 1),
                                  i == 2 ? CVideoBox::Kind::Stranger : CVideoBox::Kind::Member});
    surface.SetBoxes(boxes);
    QImage target(view.size(), QImage::Format_RGB32);
    for (auto _ : state) {
        view.render(&target);
        benchmark::DoNotOptimize(target.constBits());
    }
}
BENCHMARK(BM_VideoViewPaint)->Arg(0)->Arg(3)->Unit(benchmark::kMicrosecond);

}  // namespace
