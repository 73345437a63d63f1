#include "FaceGallery.h"

#include <NewFile.h>
#include <SafeRead.h>

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace vizara {

namespace {

const char kMarker[8] = {'V', 'Z', 'F', 'A', 'C', 'E', 'S', '1'};
// A thousand members of ten descriptors take 5 MB; this leaves room for many more and keeps a
// file that is something else entirely from being read at all.
constexpr std::size_t kLargestFile = std::size_t(256) << 20;
constexpr std::uint32_t kMostDescriptorsPerMember = 1000;

std::uint64_t Checksum(const unsigned char* bytes, std::size_t size)  // FNV-1a, 64 bits
{
    std::uint64_t hash = 14695981039346656037ULL;
    for (std::size_t i = 0; i < size; ++i) {
        hash ^= bytes[i];
        hash *= 1099511628211ULL;
    }
    return hash;
}

template <typename T>
void Put(std::vector<unsigned char>& out, T value)
{
    unsigned char raw[sizeof(T)];
    std::memcpy(raw, &value, sizeof(T));  // the file is little-endian, as every machine it runs on
    out.insert(out.end(), raw, raw + sizeof(T));
}

class CReader {
public:
    CReader(const unsigned char* bytes, std::size_t size) : bytes_(bytes), size_(size) {}
    template <typename T>
    T Take(const char* what)
    {
        if (size_ - at_ < sizeof(T))
            throw CGalleryError(std::string("the file ends inside ") + what);
        T value;
        std::memcpy(&value, bytes_ + at_, sizeof(T));
        at_ += sizeof(T);
        return value;
    }
    std::size_t Left() const { return size_ - at_; }
    const unsigned char* Here() const { return bytes_ + at_; }
    void Skip(std::size_t n) { at_ += n; }

private:
    const unsigned char* bytes_;
    std::size_t size_;
    std::size_t at_ = 0;
};

std::string SystemReason(int error) { return std::strerror(error); }

void WriteWhole(const std::vector<unsigned char>& bytes)
{
    const int error = ReplaceFileWhole(kGalleryFile, bytes.data(), bytes.size());
    if (error != 0)
        throw CGalleryError(std::string("The face descriptors could not be written to ") + kGalleryFile + " (" +
                            SystemReason(error) + "); the previous ones stay. Make sure the folder Data can be "
                            "written and the disk has room.");
}

// The gallery without the entries of the members `ids` (sorted).
std::shared_ptr<CGallery> Without(const CGallery& now, const std::vector<long long>& ids)
{
    auto next = std::make_shared<CGallery>();
    next->length = now.length;
    const std::size_t length = static_cast<std::size_t>(now.length);
    for (std::size_t i = 0; i < now.ids.size(); ++i) {
        if (std::binary_search(ids.begin(), ids.end(), now.ids[i]))
            continue;
        next->ids.push_back(now.ids[i]);
        next->first.push_back(next->values.size() / length);
        next->counts.push_back(now.counts[i]);
        const float* from = now.values.data() + now.first[i] * length;
        next->values.insert(next->values.end(), from, from + static_cast<std::size_t>(now.counts[i]) * length);
    }
    return next;
}

}  // namespace

bool CGallery::Has(long long id) const { return std::find(ids.begin(), ids.end(), id) != ids.end(); }

CGalleryMatch NearestMember(const CGallery& gallery, const float* descriptor, DescriptorDistance distance)
{
    CGalleryMatch best;
    best.distance = std::numeric_limits<float>::infinity();
    const std::size_t length = static_cast<std::size_t>(gallery.length);
    for (std::size_t i = 0; i < gallery.ids.size(); ++i) {
        const float* values = gallery.values.data() + gallery.first[i] * length;
        for (int k = 0; k < gallery.counts[i]; ++k) {
            const float d = distance(descriptor, values + static_cast<std::size_t>(k) * length);
            if (d < best.distance) {
                best.distance = d;
                best.id = gallery.ids[i];
            }
        }
    }
    return best;
}

std::vector<unsigned char> GalleryBytes(const CGallery& gallery)
{
    std::vector<unsigned char> out(kMarker, kMarker + sizeof(kMarker));
    Put<std::uint32_t>(out, static_cast<std::uint32_t>(gallery.length));
    Put<std::uint32_t>(out, static_cast<std::uint32_t>(gallery.ids.size()));
    const std::size_t length = static_cast<std::size_t>(gallery.length);
    for (std::size_t i = 0; i < gallery.ids.size(); ++i) {
        Put<std::int64_t>(out, gallery.ids[i]);
        Put<std::uint32_t>(out, static_cast<std::uint32_t>(gallery.counts[i]));
        const float* values = gallery.values.data() + gallery.first[i] * length;
        for (std::size_t k = 0; k < static_cast<std::size_t>(gallery.counts[i]) * length; ++k)
            Put<float>(out, values[k]);
    }
    Put<std::uint64_t>(out, Checksum(out.data(), out.size()));
    return out;
}

CGallery ParseGallery(const unsigned char* bytes, std::size_t size, int length)
{
    if (size < sizeof(kMarker) + 8 + 8 || std::memcmp(bytes, kMarker, sizeof(kMarker)) != 0)
        throw CGalleryError("it is not a face descriptor file of this program");
    std::uint64_t stored;
    std::memcpy(&stored, bytes + size - 8, 8);
    if (Checksum(bytes, size - 8) != stored)
        throw CGalleryError("its checksum does not match: the file is damaged");
    CReader in(bytes, size - 8);
    in.Skip(sizeof(kMarker));
    CGallery gallery;
    const std::uint32_t fileLength = in.Take<std::uint32_t>("the header");
    if (static_cast<int>(fileLength) != length)
        throw CGalleryError("its descriptors have " + std::to_string(fileLength) + " values where the face model makes " +
                            std::to_string(length));
    gallery.length = length;
    const std::uint32_t entries = in.Take<std::uint32_t>("the header");
    const std::size_t row = static_cast<std::size_t>(length) * sizeof(float);
    // Each entry takes at least its key and count: a count beyond what the file can hold is
    // refused before anything is reserved for it.
    if (entries > in.Left() / 12)
        throw CGalleryError("it claims " + std::to_string(entries) + " members, more than its size can hold");
    for (std::uint32_t e = 0; e < entries; ++e) {
        const long long id = in.Take<std::int64_t>("a member's key");
        const std::uint32_t count = in.Take<std::uint32_t>("a member's count");
        if (id <= 0 || gallery.Has(id))
            throw CGalleryError("it holds the member key " + std::to_string(id) + ", which no member can have twice or at all");
        if (count == 0 || count > kMostDescriptorsPerMember || count > in.Left() / row)
            throw CGalleryError("member " + std::to_string(id) + " has " + std::to_string(count) +
                                " descriptors, which the file cannot hold");
        gallery.ids.push_back(id);
        gallery.first.push_back(gallery.values.size() / static_cast<std::size_t>(length));
        gallery.counts.push_back(static_cast<int>(count));
        const std::size_t n = static_cast<std::size_t>(count) * static_cast<std::size_t>(length);
        const std::size_t at = gallery.values.size();
        gallery.values.resize(at + n);
        std::memcpy(gallery.values.data() + at, in.Here(), n * sizeof(float));
        in.Skip(n * sizeof(float));
        for (std::size_t k = at; k < at + n; ++k)
            if (!std::isfinite(gallery.values[k]))
                throw CGalleryError("a descriptor of member " + std::to_string(id) + " holds a value that is not a finite number");
    }
    if (in.Left() != 0)
        throw CGalleryError("it holds " + std::to_string(in.Left()) + " bytes after its last member");
    return gallery;
}

CFaceGallery& CFaceGallery::Instance()
{
    static CFaceGallery gallery;
    return gallery;
}

bool CFaceGallery::Load(int length, QString* why)
{
    auto gallery = std::make_shared<CGallery>();
    gallery->length = length;
    bool usable = true;
    struct stat info;
    if (::lstat(kGalleryFile, &info) == 0) {
        std::string bytes;
        CFileRefusal refusal;
        CFileRules rules;
        rules.limit = kLargestFile;
        rules.insideFolder = QFile::encodeName(QDir::currentPath()).toStdString();
        try {
            // As any file another program may have replaced: a pipe or a device is never read.
            if (!SafeReadFile(kGalleryFile, rules, &bytes, &refusal))
                throw CGalleryError(refusal.english);
            *gallery = ParseGallery(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), length);
        } catch (const CGalleryError& error) {
            usable = false;
            *gallery = CGallery{};
            gallery->length = length;
            if (why != nullptr)
                *why = QString::fromUtf8(error.what());
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    gallery_ = std::move(gallery);
    usable_ = usable;
    ++generation_;
    return usable;
}

bool CFaceGallery::Usable() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return usable_;
}

std::shared_ptr<const CGallery> CFaceGallery::Snapshot() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return gallery_ != nullptr ? gallery_ : std::make_shared<const CGallery>();
}

unsigned CFaceGallery::Generation() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return generation_;
}

void CFaceGallery::Put(long long id, const std::vector<float>& descriptors) { PutMany({{id, descriptors}}); }

void CFaceGallery::PutMany(const std::vector<std::pair<long long, std::vector<float>>>& members)
{
    std::lock_guard<std::mutex> changing(change_);
    const std::shared_ptr<const CGallery> now = Snapshot();
    if (!Usable() || now->length <= 0)
        throw CGalleryError("The face descriptors are not loaded, so none can be added");
    if (members.empty())
        return;
    const std::size_t length = static_cast<std::size_t>(now->length);
    std::vector<long long> ids;
    for (const auto& member : members) {
        if (member.second.empty() || member.second.size() % length != 0)
            throw CGalleryError("The descriptors to add are not whole descriptors");
        ids.push_back(member.first);
    }
    std::sort(ids.begin(), ids.end());
    if (std::adjacent_find(ids.begin(), ids.end()) != ids.end())
        throw CGalleryError("The descriptors to add name a member twice");
    std::shared_ptr<CGallery> next = Without(*now, ids);
    for (const auto& [id, descriptors] : members) {
        next->ids.push_back(id);
        next->first.push_back(next->values.size() / length);
        next->counts.push_back(static_cast<int>(descriptors.size() / length));
        next->values.insert(next->values.end(), descriptors.begin(), descriptors.end());
    }
    Store(std::move(next));
}

void CFaceGallery::Remove(long long id)
{
    std::lock_guard<std::mutex> changing(change_);
    const std::shared_ptr<const CGallery> now = Snapshot();
    if (!Usable() || !now->Has(id))
        return;
    Store(Without(*now, {id}));
}

void CFaceGallery::Store(std::shared_ptr<const CGallery> next)
{
    WriteWhole(GalleryBytes(*next));  // throws before the gallery in memory changes
    std::lock_guard<std::mutex> lock(mutex_);
    gallery_ = std::move(next);
    ++generation_;
}

void CFaceGallery::Reset()
{
    std::lock_guard<std::mutex> lock(mutex_);
    gallery_.reset();
    usable_ = false;
    ++generation_;
}

}  // namespace vizara
