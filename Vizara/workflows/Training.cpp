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
