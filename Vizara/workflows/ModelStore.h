// The recogniser's model as one generation.
//
// A training writes four model files (Data/Am.dat, Xd.dat, Zq.dat from Projex, Data/Weight.dat
// from Neurox) and the feature dimensions (settings DimentionR, DimentionC). Written in place,
// a full disk or a process killed midway would leave a mix of old and new files that still
// loads and names faces after the wrong members. So a training writes into a folder of its
// own (Data/Model.new), the files are checked and flushed, and a key file Data/Model.key is
// added that ties the model to what it was trained on: the members' record keys in record
// order, the dimensions, the Cell setting, and the size and checksum of every model file.
// Renaming the folder to Data/Model.ready is the commit point; the files then move into
// Data one by one, the key file last, and the dimensions are written last of all. A process
// that ends before the commit leaves the previous model in use; one that ends after it has
// the move finished at the next start.
//
// Recognition loads a model only when its key file fits the member table exactly, so a
// member deleted, added or reordered since the training, or a damaged model file, is told to
// the user instead of naming faces after the wrong records.
#pragma once

#include <QString>

#include <stdexcept>
#include <vector>

namespace vizara {

class CModelError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a model was trained on.
struct CModelManifest {
    int dimR = 0;  // DimentionR of the training
    int dimC = 0;  // DimentionC of the training
    int cell = 0;  // the Cell setting the network was sized with
    std::vector<long long> keys;  // the members' record keys (faceinf.id) in record order
};

inline constexpr const char* kModelKeyFile = "Data/Model.key";
inline constexpr const char* kModelStagingFolder = "Data/Model.new";
inline constexpr const char* kModelReadyFolder = "Data/Model.ready";

// Finishes moving a committed generation into place and writes its dimensions, or discards a
// generation that was never committed. Start-up and every training call it first. Throws
// CModelError when a committed generation cannot be moved (it stays for the next try).
void RecoverModelGeneration();

// One training's model files. While the object lives, Projex and Neurox write their model
// files into the staging folder; destroyed without Commit, it removes them and the previous
// model stays as it was.
class CModelGeneration {
public:
    CModelGeneration();  // throws CModelError when the staging folder cannot be made
    ~CModelGeneration();
    CModelGeneration(const CModelGeneration&) = delete;
    CModelGeneration& operator=(const CModelGeneration&) = delete;

    // Checks every written file against the shape the manifest gives, flushes them, writes
    // the key file, commits and moves the generation into place, then writes the dimensions.
    // Throws CModelError saying what failed; before the commit point the previous model is
    // untouched.
    void Commit(const CModelManifest& manifest);

private:
    bool committed_ = false;
};

enum class ModelFit {
    Fits,            // the model was trained on exactly these members and shape
    Missing,         // no model has been trained yet (or a model file is gone)
    Untied,          // the model has no key file (trained by an earlier version)
    MembersChanged,  // members were added, deleted or reordered since the training
    ShapeChanged,    // the dimensions or Cell differ from the training's
    Damaged,         // a model file is damaged, changed, or far larger than its shape allows
};

struct CModelCheck {
    ModelFit fit = ModelFit::Missing;
    QString file;    // the file at fault, where there is one
    QString detail;  // what was expected and what was found (English)
};

// Whether the stored model may name faces for the members with these record keys (in record
// order), with the stored dimensions and the current Cell setting. Reads and checks every
// model file; a file larger than its shape allows is refused before it is read.
CModelCheck CheckStoredModel(const std::vector<long long>& keys, int dimR, int dimC, int cell);

// The user's message for a model that does not fit, in the language (1: Chinese).
QString ModelCheckMessage(const CModelCheck& check, int language);

// Values a model file of this kind holds for the shape: Am, Xd, Zq, Weight.
long ExpectedModelValues(const char* file, int dimR, int dimC, int members, int cell);

}  // namespace vizara
