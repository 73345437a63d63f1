/*
 * Finds and loads the face model on demand, turns camera frames into upright pictures the model
 * can describe, and names a descriptor by its nearest gallery member. EnsureDeepRecogniser has to
 * run first: until it succeeds DescriptorLength is 0, EnsureGallery does nothing and
 * DeepRecogniserProblem has a reason to give. The outcome of the search sits in one mutex-guarded
 * state shared by these functions, and ReleaseDeepRecogniser clears its flags so that a later
 * Ensure searches again. For a face, the path is From, Describe, NameByGallery, then SurenessText
 * for the words shown with the name.
 */
#include "DeepRecogniser.h"

#include "../shell/Commands.h"

#include <Embedkit.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace vizara {

namespace {

struct CDeepState {
    // Not recursive: a function holding it must not call DeepRecogniserAvailable, DescriptorLength
    // or another function here that locks it again, or the thread would block on itself.
    std::mutex mutex;
    bool attempted = false;  // looked for the model (once a run)
    bool loaded = false;
    QString modelProblem;    // English words of the library or the search
    QString modelFolder;
};

CDeepState& State()
{
    // Built on the first call, which C++ makes safe even when two threads arrive together.
    static CDeepState state;
    return state;
}

const char* const kModelManifest = "face_recognition_model-weights_manifest.json";

}  // namespace

QStringList DeepModelFolders()
{
    QStringList folders;
    const QString chosen = qEnvironmentVariable("VIZARA_MODEL_DIR");
    if (!chosen.isEmpty())
        folders << chosen;
    // applicationDirPath needs the application object, so this folder is left out before one
    // exists. A program in /usr/bin gives /usr/share/vizara/model.
    if (QCoreApplication::instance() != nullptr)
        folders << QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/vizara/model"));
#ifdef VIZARA_BUILD_MODEL_DIR
    folders << QStringLiteral(VIZARA_BUILD_MODEL_DIR);
#endif
    return folders;
}

void EnsureDeepRecogniser()
{
    CDeepState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.attempted)
        return;
    // Set before the search, so a failed search counts as well and later calls return at once
    // until ReleaseDeepRecogniser clears it.
    state.attempted = true;
    state.loaded = false;
    state.modelProblem.clear();
    const QStringList folders = DeepModelFolders();
    for (const QString& folder : folders) {
        if (!QFileInfo::exists(folder + QLatin1Char('/') + QLatin1String(kModelManifest)))
            continue;
        // Kept before loading, so that DeepRecogniserProblem can tell a model that failed to load
        // (folder known) from one that was not found (folder empty).
        state.modelFolder = folder;
        if (Embedkit_Creat(QFile::encodeName(folder).constData()) != 0) {
            state.loaded = true;
            break;
        }
        state.modelProblem = QString::fromUtf8(Embedkit_LastError());
        // A folder that has the manifest but does not load ends the search here; the folders after
        // it are not tried, and the library's own error text is kept.
        return;
    }
    if (!state.loaded)
        state.modelProblem = QStringLiteral("no face model in %1").arg(folders.join(QStringLiteral(", ")));
}

void ReleaseDeepRecogniser()
{
    CDeepState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    // The library is closed only if it was opened, so a release after a failed or absent load
    // leaves it alone.
    if (state.loaded)
        Embedkit_Exit();
    state.loaded = false;
    state.attempted = false;
    CFaceGallery::Instance().Reset();
}

bool DeepRecogniserAvailable()
{
    CDeepState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.loaded;
}

const std::string& DescriptorKind()
{
    // The network's weights (their checksums are pinned in the library) and the way the face
    // is shown to it (the chip aligned by the 68 landmarks, 150 pixels with a quarter's
    // margin): a change of either makes descriptors that must not meet these, so the members
    // described the earlier way are described again.
    static const std::string kind = "face-api 1.7.15 resnet-34, chip aligned by 68 landmarks 150/0.25";
    return kind;
}

// Without a model the length is 0 and the database is not touched; a gallery already loaded is
// kept as it is, so repeated calls cost little.
void EnsureGallery(db::CConnection& connection)
{
    const int length = DescriptorLength();
    if (length > 0 && !CFaceGallery::Instance().Loaded())
        CFaceGallery::Instance().Load(connection, DescriptorKind(), length);
}

QString DeepRecogniserProblem(int language)
{
    CDeepState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!state.loaded && state.modelFolder.isEmpty())
        return Pick(language,
                    "深度识别需要人脸模型，但未找到（%1）。请在能联网并装有 npm 的电脑上用 “bash tools/build.sh run” "
                    "构建 Vizara（构建时会下载并校验模型），或安装 Vizara 的 Debian 软件包。在此之前请在“选项 → 识别方法”中选择经典识别方法。",
                    "The deep recogniser needs its face model, which was not found (%1). Build Vizara with "
                    "\"bash tools/build.sh run\" on a machine with npm and a network connection (the build fetches "
                    "and checks the model), or install Vizara's Debian package. Until then, choose the classical "
                    "recogniser under Options → Recogniser.")
            .arg(state.modelProblem);
    if (!state.loaded)
        return Pick(language,
                    "文件夹 %1 中的人脸模型无法使用：%2。请重新构建或重新安装 Vizara 以取得完好的模型。在此之前请在“选项 → 识别方法”中选择经典识别方法。",
                    "The face model in %1 cannot be used: %2. Build or install Vizara again to get an intact "
                    "model. Until then, choose the classical recogniser under Options → Recogniser.")
            .arg(state.modelFolder, state.modelProblem);
    return {};
}

QString MembersWithoutDescriptorsMessage(const QStringList& names, bool none, int language)
{
    // A long table is named in part: the message must fit on the screen.
    constexpr int kNamed = 12;
    // With 15 names the first 12 are listed and the rest become "and 3 more"; with exactly 12
    // nothing is added.
    QString list = names.mid(0, kNamed).join(Pick(language, "、", ", "));
    if (names.size() > kNamed)
        list += Pick(language, " 等 %1 人", " and %1 more").arg(names.size() - kNamed);
    if (none)
        return Pick(language,
                    "还没有成员具有深度识别所需的人脸特征（%1）。从现在起采集的成员会立即获得特征；"
                    "请重新采集这些成员的人脸，或在“选项 → 识别方法”中选择经典识别方法。",
                    "No member has the face descriptors the deep recogniser needs yet (%1). Members collected from "
                    "now on get them at once: collect these members' faces again, or choose the classical "
                    "recogniser under Options → Recogniser.")
            .arg(list);
    return Pick(language,
                "以下成员没有深度识别所需的人脸特征，深度识别不会认出他们：%1。请重新采集他们的人脸。",
                "These members have no face descriptors, so the deep recogniser will not name them: %1. Collect "
                "their faces again to have them named.")
        .arg(list);
}

int DescriptorLength()
{
    CDeepState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.loaded ? Embedkit_Length() : 0;
}

// Copies the rows in reverse order. The rows are taken as packed, three bytes a pixel without
// padding: at 640 by 480 a row is 1920 bytes, and upright row 0 comes from source row 479.
void CUprightFrame::From(const unsigned char* frame, int width, int height)
{
    width_ = width;
    height_ = height;
    const std::size_t row = static_cast<std::size_t>(width) * 3;
    upright_.resize(row * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y)
        std::memcpy(upright_.data() + static_cast<std::size_t>(y) * row,
                    frame + static_cast<std::size_t>(height - 1 - y) * row, row);
}

bool CUprightFrame::Describe(const FaceRect& face, float* out) const
{
    // The detector looks at the reversed picture: mirrored, so its columns run the other way;
    // its rows already run top down as the upright frame's do.
    const int box[4] = {width_ - 1 - face.right, face.top, width_ - 1 - face.left, face.bottom};
    return !upright_.empty() && Embedkit_Describe(upright_.data(), width_, height_, box, out) != 0;
}

CDeepAnswer NameByGallery(const CGallery& gallery, const std::vector<long long>& members, const float* descriptor)
{
    CDeepAnswer answer;
    const std::size_t length = static_cast<std::size_t>(gallery.length);
    float nearest = INFINITY, second = INFINITY;
    for (std::size_t i = 0; i < gallery.ids.size(); ++i) {
        // The binary search relies on members being sorted in ascending order; unsorted keys would
        // make it miss members that are there.
        if (!std::binary_search(members.begin(), members.end(), gallery.ids[i]))
            continue;
        // Each member as a whole, not its single nearest picture: one odd picture of a member
        // would otherwise draw strangers to it.
        const float d =
            Embedkit_MemberDistance(descriptor, gallery.values.data() + gallery.first[i] * length, gallery.counts[i]);
        if (d < nearest) {
            second = nearest;
            nearest = d;
            answer.id = gallery.ids[i];
        } else if (d < second) {
            second = d;
        }
    }
    answer.distance = nearest;
    answer.second = second;
    // With nobody compared the id is still 0 and both distances are infinite; the test on the id
    // comes first, so the library is not asked about them.
    answer.stranger = answer.id == 0 || Embedkit_Named(nearest, second) == 0;
    return answer;
}

QString SurenessText(const CDeepAnswer& answer, int language)
{
    if (answer.id == 0)
        return QString();
    const auto number = [](float value) { return QString::number(static_cast<double>(value), 'f', 2); };
    QString text = Pick(language, "最近的成员：距离 %1（低于 %2 才会命名）", "Nearest member at distance %1 (named below %2)")
                       .arg(number(answer.distance), number(Embedkit_Threshold()));
    text += QLatin1Char('\n');
    // The second distance stays infinite when a single member was compared, and a number would
    // mean nothing there.
    text += std::isinf(answer.second) ? Pick(language, "没有其他成员可比较", "No other member to compare with")
                                      : Pick(language, "下一个成员：距离 %1", "Next member at distance %1")
                                            .arg(number(answer.second));
    return text;
}

}  // namespace vizara
