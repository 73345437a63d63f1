// Reading the weight files as the face-api package ships them: a JSON manifest in the layout
// of TensorFlow.js weight manifests and one or more binary files holding the tensors back to
// back, most quantised to bytes (value = min + scale x byte), a few as plain float32.
#include "EmbedkitEngine.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace embedkit {

namespace {

namespace fs = std::filesystem;

bool ReadFile(const fs::path& file, std::vector<char>& bytes, std::string& error)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        error = "cannot read " + file.string() + " (missing or not readable)";
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        error = "cannot read " + file.string();
        return false;
    }
    return true;
}

std::string ShapeText(const std::vector<int>& shape)
{
    std::string s = "[";
    for (size_t i = 0; i < shape.size(); ++i)
        s += (i ? "," : "") + std::to_string(shape[i]);
    return s + "]";
}

// One tensor's entry; false with error when the entry is not one this reader understands.
bool ReadEntry(const QJsonObject& entry, std::string& name, std::vector<int>& shape, int& bytesPerValue,
               double& min, double& scale, std::string& error)
{
    name = entry.value("name").toString().toStdString();
    if (name.empty()) {
        error = "manifest: a tensor without a name";
        return false;
    }
    const QJsonArray dims = entry.value("shape").toArray();
    shape.clear();
    size_t count = 1;
    for (const QJsonValue& d : dims) {
        const int n = d.toInt(-1);
        if (n <= 0 || n > (1 << 24)) {
            error = name + ": shape entry " + std::to_string(n) + ", expected a positive size";
            return false;
        }
        shape.push_back(n);
        count *= static_cast<size_t>(n);
        if (count > (size_t{1} << 28)) {
            error = name + ": " + ShapeText(shape) + " is too large for a weight tensor";
            return false;
        }
    }
    const std::string dtype = entry.value("dtype").toString().toStdString();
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

bool ReadWeights(const std::string& manifestPath, WeightMap& weights, std::string& error)
{
    weights.clear();
    std::vector<char> text;
    if (!ReadFile(manifestPath, text, error))
        return false;
    QJsonParseError parseError{};
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray(text.data(), static_cast<qsizetype>(text.size())), &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isArray()) {
        error = manifestPath + ": not a weights manifest (expected a JSON list of groups" +
                (parseError.error != QJsonParseError::NoError
                     ? ", found a JSON error at byte " + std::to_string(parseError.offset) + ": " +
                           parseError.errorString().toStdString()
                     : std::string(", found another JSON value")) +
                ")";
        return false;
    }
    const fs::path folder = fs::path(manifestPath).parent_path();
    for (const QJsonValue& groupValue : doc.array()) {
        const QJsonObject group = groupValue.toObject();
        std::vector<char> bytes, part;
        std::string files;
        for (const QJsonValue& p : group.value("paths").toArray()) {
            const std::string name = p.toString().toStdString();
            // Only files beside the manifest: a name may not climb out of the model folder.
            if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
                error = manifestPath + ": weight file name '" + name + "', expected a plain file name";
                return false;
            }
            if (!ReadFile(folder / name, bytes.empty() ? bytes : part, error))
                return false;
            bytes.insert(bytes.end(), part.begin(), part.end());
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
            size_t count = 1;
            for (int n : t.shape)
                count *= static_cast<size_t>(n);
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
                    v = min + scale * src[i];
                } else if (width == 2) {
                    uint16_t q;
                    std::memcpy(&q, src + 2 * i, 2);  // little-endian, as the files are written
                    v = min + scale * q;
                } else {
                    float f;
                    std::memcpy(&f, src + 4 * i, 4);
                    v = f;
                }
                t.values[i] = static_cast<float>(v);
                if (!std::isfinite(t.values[i])) {
                    error = name + ": value " + std::to_string(i) + " of " + std::to_string(count) +
                            " is not a finite number (" + std::to_string(v) + ")";
                    return false;
                }
            }
            at += count * width;
            if (!weights.emplace(name, std::move(t)).second) {
                error = manifestPath + ": tensor " + name + " listed twice";
                return false;
            }
        }
        if (at != bytes.size()) {
            error = files + ": " + std::to_string(bytes.size()) + " bytes, expected " + std::to_string(at) +
                    " as the manifest's tensors take";
            return false;
        }
    }
    return true;
}

}  // namespace embedkit
