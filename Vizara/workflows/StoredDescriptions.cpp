#include "StoredDescriptions.h"

#include "../shell/Commands.h"
#include "../shell/Modal.h"
#include "Database.h"
#include "DeepRecogniser.h"
#include "FaceGallery.h"
#include "StoredFaces.h"

#include <QCoreApplication>
#include <QProgressDialog>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace vizara {

namespace {

// Below this many members the work takes well under a second and shows no window.
constexpr std::size_t kQuietMembers = 8;
// A batch is stored when it holds this many members or has waited this long: a kill loses at
// most that much work, and the commits (each a flush to the disk) stay a small part of it.
constexpr std::size_t kBatchMembers = 16;
constexpr auto kBatchWait = std::chrono::milliseconds(500);
// Pictures read ahead per describing thread: enough to keep it busy, little memory.
constexpr std::size_t kReadAhead = 4;

// The ten pictures of member id, read by its key; false when one is not a whole picture.
bool ReadPictures(db::CConnection& connection, long long id, std::vector<unsigned char>* pictures)
{
    db::CRecordset recordset;
    OpenMemberById(recordset, connection, id);
    bool whole = !recordset.IsEOF();
    pictures->assign(static_cast<std::size_t>(kPhotosPerMember) * kMemberPictureBytes, 0);
    for (int k = 1; whole && k <= kPhotosPerMember; ++k) {
        const db::Bytes bytes = recordset.GetChunk(PhotoColumn(k), kMemberPictureBytes);
        whole = bytes.size() == static_cast<std::size_t>(kMemberPictureBytes);
        if (whole)
            std::copy(bytes.begin(), bytes.end(), pictures->begin() + (k - 1) * kMemberPictureBytes);
    }
    recordset.Close();
    return whole;
}

struct CWork {
    long long id = 0;
    std::vector<unsigned char> pictures;  // empty: none to describe
    std::vector<float> values;            // the descriptors made
};

// The describing threads: the calling thread hands them members' pictures (it owns the
// database connection) and takes back their descriptors. Stopped and joined however the
// caller leaves.
class CDescribers {
public:
    CDescribers(PictureDescriber describe, int length, int threads) : describe_(describe), length_(length)
    {
        for (int t = 0; t < threads; ++t)
            threads_.emplace_back([this] { Run(); });
    }
    ~CDescribers()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (std::thread& thread : threads_)
            thread.join();
    }
    CDescribers(const CDescribers&) = delete;
    CDescribers& operator=(const CDescribers&) = delete;

    std::size_t Waiting() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return input_.size();
    }
    void Give(CWork work)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            input_.push_back(std::move(work));
        }
        wake_.notify_one();
    }
    // Waits up to `wait` for finished work and takes all of it.
    std::vector<CWork> Take(std::chrono::milliseconds wait)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait_for(lock, wait, [this] { return !output_.empty(); });
        std::vector<CWork> out;
        out.swap(output_);
        return out;
    }

private:
    void Run()
    {
        std::vector<float> descriptor(static_cast<std::size_t>(length_));
        for (;;) {
            CWork work;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [this] { return stop_ || !input_.empty(); });
                if (stop_)
                    return;
                work = std::move(input_.front());
                input_.pop_front();
            }
            for (std::size_t k = 0; k + kMemberPictureBytes <= work.pictures.size(); k += kMemberPictureBytes)
                if (describe_(work.pictures.data() + k, descriptor.data()))
                    work.values.insert(work.values.end(), descriptor.begin(), descriptor.end());
            work.pictures = {};
            {
                std::lock_guard<std::mutex> lock(mutex_);
                output_.push_back(std::move(work));
            }
            done_.notify_one();
        }
    }

    const PictureDescriber describe_;
    const int length_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::deque<CWork> input_;
    std::vector<CWork> output_;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace

std::vector<MemberPictureSizes> MembersToDescribe(const std::vector<MemberPictureSizes>& table)
{
    const std::shared_ptr<const CGallery> gallery = CFaceGallery::Instance().Snapshot();
    std::vector<MemberPictureSizes> members;
    for (const MemberPictureSizes& member : table) {
        bool whole = true;
        for (const long long bytes : member.bytes)
            whole = whole && bytes == kMemberPictureBytes;
        if (whole && !gallery->Has(member.id))
            members.push_back(member);
    }
    return members;
}

CDescribed DescribeMembers(db::CConnection& connection, const std::vector<long long>& ids, const std::string& kind,
                           int length, PictureDescriber describe, const std::function<bool(int, int)>& progress,
                           int threads)
{
    CDescribed result;
    if (ids.empty() || length <= 0 || describe == nullptr)
        return result;
    if (threads <= 0)
        threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    threads = std::min<int>(threads, static_cast<int>(ids.size()));
    const int total = static_cast<int>(ids.size());
    CDescribers describers(describe, length, threads);

    std::size_t next = 0;     // the next member to read
    std::size_t finished = 0; // members handed back by the describers
    std::vector<std::pair<long long, std::vector<float>>> batch;
    auto lastStore = std::chrono::steady_clock::now();
    const auto store = [&] {
        if (!batch.empty()) {
            db::CTransaction transaction(connection);
            for (const auto& [id, values] : batch)
                StoreDescriptors(connection, id, kind, length, values);
            transaction.Commit();
            // Only what the database holds now reaches the recogniser.
            CFaceGallery::Instance().SetMany(batch);
            result.described += static_cast<int>(batch.size());
            batch.clear();
        }
        lastStore = std::chrono::steady_clock::now();
    };
    std::vector<unsigned char> pictures;
    while (finished < ids.size()) {
        // Keep every describer fed; the reads stay on this thread, which owns the connection.
        while (next < ids.size() && describers.Waiting() < kReadAhead * static_cast<std::size_t>(threads)) {
            CWork work;
            work.id = ids[next++];
            if (ReadPictures(connection, work.id, &pictures))
                work.pictures = pictures;
            describers.Give(std::move(work));
        }
        // Asked often, so that a window keeps painting; told only what is stored for good.
        const auto goOn = [&] { return !progress || progress(result.described + result.unusable, total); };
        bool stop = false;
        for (CWork& work : describers.Take(std::chrono::milliseconds(20))) {
            ++finished;
            if (work.values.empty())
                ++result.unusable;
            else
                batch.emplace_back(work.id, std::move(work.values));
            // However fast the describers are, no batch grows past its size.
            if (batch.size() >= kBatchMembers) {
                store();
                if (!goOn()) {
                    stop = true;
                    break;
                }
            }
        }
        if (!stop) {
            if (std::chrono::steady_clock::now() - lastStore >= kBatchWait || finished == ids.size())
                store();
            stop = !goOn();
        }
        if (stop) {
            store();
            result.stopped = finished < ids.size();
            break;
        }
    }
    return result;
}

CDescribed DescribeFromStoredPictures(db::CConnection& connection, const std::vector<MemberPictureSizes>& members,
                                      int language, QWidget* owner)
{
    const int length = DescriptorLength();
    if (members.empty() || length <= 0)
        return {};
    std::unique_ptr<QProgressDialog> window;
    if (members.size() > kQuietMembers) {
        window = std::make_unique<QProgressDialog>(
            Pick(language, "正在根据保存的人脸图像为 %1 位成员生成深度识别特征……\n已完成的成员会立即保存；取消后，下次开始深度识别时继续。",
                 "Making the deep recogniser's descriptors of %1 members from their stored pictures…\nEach member "
                 "done is kept at once; after a Cancel, the next deep recognition goes on from there.")
                .arg(members.size()),
            Pick(language, "取消", "Cancel"), 0, static_cast<int>(members.size()), owner);
        window->setWindowModality(Qt::WindowModal);
        window->setMinimumDuration(0);
        window->setValue(0);
    }
    std::vector<long long> ids;
    for (const MemberPictureSizes& member : members)
        ids.push_back(member.id);
    const auto progress = [&](int done, int) {
        if (window == nullptr)
            return true;
        window->setValue(done);
        QCoreApplication::processEvents();
        return !window->wasCanceled();
    };
    try {
        return DescribeMembers(connection, ids, DescriptorKind(), length,
                               static_cast<PictureDescriber>(&DescribeStoredPicture), progress);
    } catch (const std::exception& error) {
        window.reset();
        ShowMessage(Pick(language, "无法根据保存的图像生成人脸特征：", "The descriptors could not be made from the stored "
                                                                    "pictures: ") +
                        QString::fromUtf8(error.what()) +
                        Pick(language, "\n已完成的成员已保存，下次开始深度识别时继续。",
                             "\nThe members done so far are kept; the next deep recognition goes on from there."),
                    Pick(language, "错误", "Error"), MessageIcon::Error, owner);
        CDescribed none;
        none.stopped = true;
        return none;
    }
}

}  // namespace vizara
