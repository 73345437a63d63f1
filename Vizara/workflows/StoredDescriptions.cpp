#include "StoredDescriptions.h"

#include "../shell/Commands.h"
#include "../shell/Modal.h"
#include "DeepRecogniser.h"
#include "FaceGallery.h"
#include "StoredFaces.h"

#include <QCoreApplication>
#include <QProgressDialog>

#include <memory>

namespace vizara {

namespace {

// Below this many members the work takes well under a second and shows no window.
constexpr std::size_t kQuietMembers = 8;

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

int DescribeFromStoredPictures(db::CConnection& connection, const std::vector<MemberPictureSizes>& members,
                               int language, QWidget* owner)
{
    const int length = DescriptorLength();
    if (members.empty() || length <= 0)
        return 0;
    std::unique_ptr<QProgressDialog> progress;
    if (members.size() > kQuietMembers) {
        progress = std::make_unique<QProgressDialog>(
            Pick(language, "正在根据保存的人脸图像为 %1 位成员生成深度识别特征……",
                 "Making the deep recogniser's descriptors of %1 members from their stored pictures…")
                .arg(members.size()),
            Pick(language, "取消", "Cancel"), 0, static_cast<int>(members.size()), owner);
        progress->setWindowModality(Qt::WindowModal);
        progress->setMinimumDuration(0);
        progress->setValue(0);
    }
    std::vector<std::pair<long long, std::vector<float>>> described;
    std::vector<unsigned char> pictures;
    std::vector<float> descriptor(static_cast<std::size_t>(length));
    try {
        for (std::size_t m = 0; m < members.size(); ++m) {
            if (progress != nullptr) {
                progress->setValue(static_cast<int>(m));
                QCoreApplication::processEvents();
                if (progress->wasCanceled())
                    return 0;  // nothing stored, as the user asked
            }
            if (!ReadPictures(connection, members[m].id, &pictures))
                continue;
            std::vector<float> values;
            for (int k = 0; k < kPhotosPerMember; ++k)
                if (DescribeStoredPicture(pictures.data() + k * kMemberPictureBytes, descriptor.data()))
                    values.insert(values.end(), descriptor.begin(), descriptor.end());
            if (!values.empty())
                described.emplace_back(members[m].id, std::move(values));
        }
        CFaceGallery::Instance().PutMany(described);
    } catch (const std::exception& error) {
        ShowMessage(Pick(language, "无法根据保存的图像生成人脸特征：", "The descriptors could not be made from the stored "
                                                                    "pictures: ") +
                        QString::fromUtf8(error.what()),
                    Pick(language, "错误", "Error"), MessageIcon::Error, owner);
        return 0;
    }
    return static_cast<int>(described.size());
}

}  // namespace vizara
