#include "Training.h"

#include "../shell/Settings.h"
#include "Members.h"
#include "ModelStore.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace vizara {

TrainingResult TrainFromMemberTable(db::CRecordset& recordset, db::CConnection& connection, int members, int epochs,
                                    int stopGene, int cell, const TrainingProgress& progress)
{
    const int M = std::max(members, 0);
    // Settings come checked from the profile; a caller that hands over others gets the
    // setting named instead of a model that never learnt.
    const struct {
        const char* name;
        int value, lowest, highest;
    } settings[] = {{"Epoch", epochs, 1, 100}, {"StopGene", stopGene, 0, 60}, {"Cell", cell, 1, 10}};
    for (const auto& setting : settings)
        if (setting.value < setting.lowest || setting.value > setting.highest)
            throw CModelError("The setting " + std::string(setting.name) + " is " + std::to_string(setting.value) +
                              ", but a training needs " + std::to_string(setting.lowest) + " to " +
                              std::to_string(setting.highest) + "; set it in the network options or restore the "
                              "defaults, then train again.");
    // Every picture's size first, read without the pictures: a record with a damaged or
    // foreign column (a picture of 200 MB, or none) is refused by name before anything large
    // is loaded or any model file changes.
    const std::vector<MemberPictureSizes> sizes = ReadMemberPictureSizes(connection);
    if (static_cast<int>(sizes.size()) < M)
        throw db::CDatabaseError("The member table holds " + std::to_string(sizes.size()) + " records, but " +
                                 std::to_string(M) + " members were counted; restart the program to recount");
    for (int i = 0; i < M; ++i)
        for (int k = 0; k < kPhotosPerMember; ++k)
            if (sizes[i].bytes[k] != kMemberPictureBytes)
                throw db::CDatabaseError(
                    "Picture " + std::to_string(k + 1) + " of member '" + sizes[i].storedName + "' " +
                    (sizes[i].bytes[k] < 0 ? std::string("is not a picture")
                                           : "holds " + std::to_string(sizes[i].bytes[k]) + " bytes") +
                    " instead of 4096; delete the member and collect the faces again");
    // All pictures are read and checked first, so that a damaged table stops the training
    // before Projex or Neurox have rewritten a single model file.
    std::vector<unsigned char> pictures(static_cast<std::size_t>(M) * kPhotosPerMember * kPictureBytes);
    CModelManifest manifest;
    manifest.cell = cell;
    manifest.keys.reserve(static_cast<std::size_t>(M));
    recordset.Open(kAllMembersQuery, connection);
    try {
        for (int i = 0; i < M; ++i) {
            if (recordset.IsEOF())
                throw db::CDatabaseError("The member table holds " + std::to_string(i) + " complete records, but " +
                                         std::to_string(M) + " members were counted; restart the program to recount");
            manifest.keys.push_back(recordset.Collect("id").ToInt());
            for (int k = 1; k <= kPhotosPerMember; ++k) {
                const db::Bytes bytes = recordset.GetChunk(PhotoColumn(k), kPictureBytes);
                if (bytes.size() != static_cast<std::size_t>(kPictureBytes))
                    throw db::CDatabaseError("Picture " + std::to_string(k) + " of member '" +
                                             recordset.Collect("name").ToText() + "' holds " +
                                             std::to_string(bytes.size()) + " bytes instead of 4096; delete the member and collect the faces again");
                std::memcpy(pictures.data() + (static_cast<std::size_t>(i) * kPhotosPerMember + (k - 1)) * kPictureBytes,
                            bytes.data(), kPictureBytes);
            }
            recordset.MoveNext();
        }
    } catch (...) {
        recordset.Close();
        throw;
    }
    recordset.Close();

    CModelGeneration generation;
    const TrainingResult result = TrainRecogniser(
        M, kPhotosPerMember,
        [&](int member, int picture, unsigned char* bytes) {
            std::memcpy(bytes, pictures.data() + (static_cast<std::size_t>(member) * kPhotosPerMember + picture) * kPictureBytes,
                        kPictureBytes);
        },
        epochs, stopGene, progress);
    manifest.dimR = result.dimR;
    manifest.dimC = result.dimC;
    generation.Commit(manifest);  // the dimensions are written last, once the model is in place
    if (progress)
        progress(100);
    return result;
}

}  // namespace vizara
