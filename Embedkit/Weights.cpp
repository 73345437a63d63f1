// Reading the weight files as the face-api package ships them: a JSON manifest in the layout
// of TensorFlow.js weight manifests and one or more binary files holding the tensors back to
// back, most quantised to bytes (value = min + scale x byte), a few as plain float32.
#include "EmbedkitEngine.h"

#include <SafeRead.h>

#include <QByteArray>
#include <QByteArrayView>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>

namespace embedkit {

// Gives "[256,136]" for {256, 136} and "[]" for an empty shape, without spaces; the tests search
// error messages for exactly this form.
std::string ShapeText(const std::vector<int>& shape)
{
    std::string s = "[";
    for (size_t i = 0; i < shape.size(); ++i)
        s += (i ? "," : "") + std::to_string(shape[i]);
    return s + "]";
}

// Moves the values out but leaves the entry in the map, so the map's size still tells how many
// tensors the file held; CNetwork::Build compares that with the number it used. A second take of
// the same name would pass the shape check and find the values gone. On failure, values keeps what
// it had.
bool TakeTensor(WeightMap& weights, const std::string& name, const std::vector<int>& shape, std::vector<float>& values,
                std::string& error)
{
    const auto it = weights.find(name);
    if (it == weights.end()) {
        error = "tensor " + name + " " + ShapeText(shape) + " is missing";
        return false;
    }
    // Dimensions are compared in order, so a transposed matrix is refused although it holds as
    // many numbers.
    if (it->second.shape != shape) {
        error = name + ": shape " + ShapeText(it->second.shape) + ", expected " + ShapeText(shape);
        return false;
    }
    values = std::move(it->second.values);
    return true;
}

namespace {

namespace fs = std::filesystem;

// One tensor's entry; false with error when the entry is not one this reader understands.
bool ReadEntry(const QJsonObject& entry, std::string& name, std::vector<int>& shape, int& bytesPerValue,
               double& min, double& scale, std::string& error)
{
    name = entry.value("name").toString().toStdString();
    // Qt's conversions give an empty string for a missing key or a value of another type, so this
    // one test covers those cases too.
    if (name.empty()) {
        error = "manifest: a tensor without a name";
        return false;
    }
    const QJsonArray dims = entry.value("shape").toArray();
    shape.clear();
    size_t count = 1;
    for (const QJsonValue& d : dims) {
        // A string, a fraction or a number beyond int becomes -1 and is refused with the sizes
        // that are not positive.
        const int n = d.toInt(-1);
        if (n <= 0 || n > (1 << 24)) {
            error = name + ": shape entry " + std::to_string(n) + ", expected a positive size";
            return false;
        }
        shape.push_back(n);
        // Cannot overflow a 64-bit size_t: count is at most 2^28 before the product and n at most
        // 2^24, so the result stays within 2^52 and the limit is then checked at every dimension.
        // An empty shape leaves count at 1, a single value.
        count *= static_cast<size_t>(n);
        if (count > (size_t{1} << 28)) {
            error = name + ": " + ShapeText(shape) + " is too large for a weight tensor";
            return false;
        }
    }
    const std::string dtype = entry.value("dtype").toString().toStdString();
    // This is the type after decoding. A quantised tensor also says float32 here and gives its
    // stored type in the quantization object below.
    if (dtype != "float32") {
        error = name + ": dtype '" + dtype + "', expected float32";
        return false;
    }
    bytesPerValue = 4;
    min = 0;
    scale = 1;
    if (entry.contains("quantization")) {
        const QJsonObject q = entry.value("quantization").toObject();
        const std::string qtype = q.value("dtype").toString().toStdString();
        if (qtype == "uint8")
            bytesPerValue = 1;
        else if (qtype == "uint16")
            bytesPerValue = 2;
        else {
            error = name + ": quantisation '" + qtype + "', expected uint8 or uint16";
            return false;
        }
        if (!q.value("min").isDouble() || !q.value("scale").isDouble()) {
            error = name + ": quantisation without numeric min and scale";
            return false;
        }
        min = q.value("min").toDouble();
        scale = q.value("scale").toDouble();
    }
    return true;
}

}  // namespace

// The one place where model files are read from disk, for manifests and weight files alike, so the
// size limit and the wording of a refusal are the same for both.
bool ReadModelBytes(const std::string& path, std::string& bytes, std::string& error)
{
    vizara::CFileRules rules;
    rules.limit = kModelFileLimit;  // the model folder is one the program was pointed at: no folder rule
    vizara::CFileRefusal why;
    if (!vizara::SafeReadFile(path, rules, &bytes, &why)) {
        error = path + " cannot be used: " + why.english;
        return false;
    }
    return true;
}

// Reads the file once and hashes the bytes in memory, so what the caller parses is exactly what
// was checked, even if the file on disk changes meanwhile.
bool ReadModelFile(const std::string& folder, const ModelFile& file, std::string& bytes, std::string& error)
{
    const std::string path = (fs::path(folder) / file.name).string();
    if (!ReadModelBytes(path, bytes, error))
        return false;
    const std::string found =
        QCryptographicHash::hash(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())),
                                 QCryptographicHash::Sha256)
            .toHex()
            .toStdString();
    // toHex writes lower-case digits and the comparison is plain text, so the expected digest must
    // be lower case as well.
    if (found != file.sha256) {
        error = path + ": SHA-256 " + found + ", expected " + file.sha256 + " (the file of @vladmandic/face-api 1.7.15)";
        // Emptied so that a caller cannot go on with content that failed the check.
        bytes.clear();
        return false;
    }
    return true;
}

// Loads a manifest and the files it names without comparing digests; ReadCheckedWeights is the
// variant that does. Use the map only after a true result, since a later error can leave tensors
// that were already decoded in it.
bool ReadWeights(const std::string& manifestPath, WeightMap& weights, std::string& error)
{
    weights.clear();
    std::string manifest;
    if (!ReadModelBytes(manifestPath, manifest, error))
        return false;
    // The lambda below holds this by reference, which is enough because ParseWeights calls its
    // source only while it runs.
    const fs::path folder = fs::path(manifestPath).parent_path();
    return ParseWeights(
        manifestPath, manifest,
        [&folder](const std::string& name, std::string& bytes, std::string& why) {
            return ReadModelBytes((folder / name).string(), bytes, why);
        },
        weights, error);
}

// Reads and checks the manifest and every listed file before any parsing, then serves the parser
// from memory. A wrong digest therefore ends the load before a single tensor is decoded.
bool ReadCheckedWeights(const std::string& folder, const ModelFile& manifest, const std::vector<ModelFile>& files,
                        WeightMap& weights, std::string& error)
{
    weights.clear();
    std::string text;
    if (!ReadModelFile(folder, manifest, text, error))
        return false;
    std::map<std::string, std::string> checked;
    for (const ModelFile& file : files)
        if (!ReadModelFile(folder, file, checked[file.name], error))
            return false;
    const std::string manifestPath = (fs::path(folder) / manifest.name).string();
    return ParseWeights(
        manifestPath, text,
        [&checked, &manifestPath](const std::string& name, std::string& bytes, std::string& why) {
            const auto found = checked.find(name);
            if (found == checked.end()) {
                why = manifestPath + ": names the weight file " + name +
                      ", expected only the package's files checked beside it, each once";
                return false;
            }
            // Moved to avoid a second copy of the weights, then erased, so a manifest that names
            // the same file again gets the error above instead of an empty buffer.
            bytes = std::move(found->second);
            checked.erase(found);
            return true;
        },
        weights, error);
}

// Works group by group: a group's files are joined in the order listed, then cut into tensors that
// follow one another without gaps, each starting where the last ended. The source decides where a
// file's bytes come from, which lets the checked and unchecked readers share this code.
bool ParseWeights(const std::string& manifestName, const std::string& manifest, const ModelFileSource& source,
                  WeightMap& weights, std::string& error)
{
    weights.clear();
    QJsonParseError parseError{};
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray(manifest.data(), static_cast<qsizetype>(manifest.size())), &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isArray()) {
        error = manifestName + ": not a weights manifest (expected a JSON list of groups" +
                (parseError.error != QJsonParseError::NoError
                     ? ", found a JSON error at byte " + std::to_string(parseError.offset) + ": " +
                           parseError.errorString().toStdString()
                     : std::string(", found another JSON value")) +
                ")";
        return false;
    }
    for (const QJsonValue& groupValue : doc.array()) {
        const QJsonObject group = groupValue.toObject();
        std::string bytes, part;
        std::string files;
        for (const QJsonValue& p : group.value("paths").toArray()) {
            const std::string name = p.toString().toStdString();
            // Only files beside the manifest: a name may not climb out of the model folder.
            if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
                error = manifestName + ": weight file name '" + name + "', expected a plain file name";
                return false;
            }
            // The first file goes straight into bytes, which saves a copy; later ones go through
            // part and are appended. Joining comes before cutting because a tensor may begin in
            // one file and end in the next.
            if (!source(name, bytes.empty() ? bytes : part, error))
                return false;
            bytes += part;
            part.clear();
            files += (files.empty() ? "" : " + ") + name;
        }
        size_t at = 0;
        for (const QJsonValue& entryValue : group.value("weights").toArray()) {
            std::string name;
            Tensor t;
            int width = 0;
            double min = 0, scale = 1;
            if (!ReadEntry(entryValue.toObject(), name, t.shape, width, min, scale, error))
                return false;
            // Repeats ReadEntry's product, which has already been held to 2^28, so count * width
            // stays within 2^30.
            size_t count = 1;
            for (int n : t.shape)
                count *= static_cast<size_t>(n);
            // at never passes bytes.size(), so the unsigned difference cannot wrap. With 100 bytes
            // and at = 90, a plain float tensor of shape [3] needs 12 bytes, finds 10 and is
            // refused as ending at byte 102.
            if (bytes.size() - at < count * width) {
                error = files + ": " + std::to_string(bytes.size()) + " bytes, too few for the manifest's tensors (" +
                        name + " " + ShapeText(t.shape) + " would end at byte " + std::to_string(at + count * width) +
                        ")";
                return false;
            }
            t.values.resize(count);
            const unsigned char* src = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
            for (size_t i = 0; i < count; ++i) {
                double v;
                if (width == 1) {
                    // Computed in double and narrowed once at the end. With min -1 and scale 0.01,
                    // byte 150 gives 0.5.
                    v = min + scale * src[i];
                } else if (width == 2) {
                    uint16_t q;
                    // Copied instead of read through a cast pointer, because a byte tensor of odd
                    // length before this one leaves src at an odd address.
                    std::memcpy(&q, src + 2 * i, 2);  // little-endian, as the files are written
                    v = min + scale * q;
                } else {
                    float f;
                    std::memcpy(&f, src + 4 * i, 4);
                    v = f;
                }
                t.values[i] = static_cast<float>(v);
                // Tested on the narrowed value, the one the network would use. A single NaN or
                // infinity in the weights could spread through the sums into the whole descriptor.
                if (!std::isfinite(t.values[i])) {
                    error = name + ": value " + std::to_string(i) + " of " + std::to_string(count) +
                            " is not a finite number (" + std::to_string(v) + ")";
                    return false;
                }
            }
            at += count * width;
            // emplace keeps an existing entry and reports false. The map is shared by all groups,
            // so a name repeated in another group is caught too.
            if (!weights.emplace(name, std::move(t)).second) {
                error = manifestName + ": tensor " + name + " listed twice";
                return false;
            }
        }
        // Bytes left over mean that manifest and files do not belong together, even though every
        // tensor could be filled.
        if (at != bytes.size()) {
            error = files + ": " + std::to_string(bytes.size()) + " bytes, expected " + std::to_string(at) +
                    " as the manifest's tensors take";
            return false;
        }
    }
    return true;
}

}  // namespace embedkit
