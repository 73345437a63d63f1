/*
 * Stores a trained recognition model so that a crash leaves either the old or the new set of files
 * recoverable, and judges whether the stored set suits the current members and settings. A
 * training writes into a staging folder; Commit validates and flushes that folder, adds a key
 * file, then renames it to the ready folder, which is the commit point. From there the files move
 * into Data with the key last, and RecoverModelGeneration finishes an interrupted move.
 * CheckStoredModel later compares Data with the key file, and ModelCheckMessage words the result
 * for the user. Paths are relative, so the working folder must not change between these steps.
 */
#include "ModelStore.h"

#include "../shell/Commands.h"
#include "../shell/Settings.h"
#include "Recogniser.h"

#include <ModelText.h>
#include <NewFile.h>
#include <Neurox.h>
#include <Projex.h>
#include <SafeRead.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>

namespace vizara {

namespace {

// The order matters: key files list their entries in this order and ReadKeyFile demands it, so
// reordering or renaming makes existing key files unreadable.
const char* const kModelFiles[] = {"Am.dat", "Xd.dat", "Zq.dat", "Weight.dat"};
const char* const kKeyName = "Model.key";
// ReadKeyFile compares the first line with this text exactly; changing it refuses all key files
// written before.
const char* const kKeyHeader = "Vizara model 1";

QString SystemReason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

QString InFolder(const char* folder, const char* file)
{
    return QString::fromLatin1(folder) + QLatin1Char('/') + QString::fromLatin1(file);
}

// Makes what was written to path durable; for a folder, the names it holds.
void Flush(const QString& path, bool folder)
{
    const QByteArray name = QFile::encodeName(path);
    // A read-only descriptor is enough for fsync, and a folder cannot be opened for writing at
    // all. O_DIRECTORY makes the open fail if the path is not a folder.
    const int fd = ::open(name.constData(), (folder ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        // Kept before close, which may overwrite errno.
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        throw CModelError(QStringLiteral("Cannot flush %1 to the disk: %2").arg(path, SystemReason(error)).toStdString());
    }
    ::close(fd);
}

// Writes the file whole and flushes it; a file that cannot be written whole is removed. The
// model holds a mean face and what tells members apart: the user's alone (0600).
void WriteDurably(const QString& path, const QByteArray& bytes)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // The result is an error number with 0 for success, so a failed open and a failed write share
    // the handling below.
    const int error = fd < 0 ? errno : WriteAllAndClose(fd, bytes.constData(), static_cast<std::size_t>(bytes.size()));
    if (error != 0) {
        ::unlink(name.constData());
        throw CModelError(QStringLiteral("Cannot write %1: %2").arg(path, SystemReason(error)).toStdString());
    }
}

// On POSIX an existing target file is replaced in one step, so a reader sees the old or the new
// file under that name, not a mixture.
void Rename(const QString& from, const QString& to)
{
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        throw CModelError(
            QStringLiteral("Cannot move %1 to %2: %3").arg(from, to, SystemReason(errno)).toStdString());
}

// Detects accidental or manual changes, not deliberate forgery. Empty input gives the starting
// constant itself.
quint64 Checksum(const QByteArray& bytes)  // FNV-1a, 64 bits
{
    quint64 hash = 14695981039346656037ULL;
    // The cast keeps bytes above 127 from being sign-extended into the upper bits. The
    // multiplication wraps modulo 2^64, which is well defined for an unsigned type.
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ULL;
    }
    return hash;
}

// Upper limit in bytes for a text file of that many values, with 4096 bytes to spare. It is used
// to refuse oversized files before they are read.
long MaxModelBytes(long values) { return values * static_cast<long>(kModelValueMaxBytes) + 4096; }

// What the key file records of one model file: its name without folder, its length in bytes and
// the checksum of its whole content.
struct CFileEntry {
    QString name;
    qint64 size = 0;
    quint64 checksum = 0;
};

// A parsed key file. ReadKeyFile fills it as it goes, so the content is incomplete when that
// function returns false.
struct CKeyFile {
    CModelManifest manifest;
    std::vector<CFileEntry> files;
};

// Builds the text that ReadKeyFile parses; the two must change together. For dimensions 5 and 4,
// cell 3 and members 7 and 9 it writes the header, "dimensions 5 4", "cell 3", four "file" lines
// with name, size and hexadecimal checksum, "members 2", then "7" and "9" on lines of their own.
QByteArray KeyFileText(const CModelManifest& m, const std::vector<CFileEntry>& files)
{
    QByteArray text = QByteArray(kKeyHeader) + '\n';
    text += "dimensions " + QByteArray::number(m.dimR) + ' ' + QByteArray::number(m.dimC) + '\n';
    text += "cell " + QByteArray::number(m.cell) + '\n';
    for (const CFileEntry& f : files)
        text += "file " + f.name.toLatin1() + ' ' + QByteArray::number(f.size) + ' ' +
                QByteArray::number(f.checksum, 16) + '\n';
    text += "members " + QByteArray::number(static_cast<qulonglong>(m.keys.size())) + '\n';
    for (const long long key : m.keys)
        text += QByteArray::number(key) + '\n';
    return text;
}

// Reads a key file; false with *why set when it is not one this program wrote.
bool ReadKeyFile(const QString& path, CKeyFile* key, QString* why)
{
    // 64 MiB. A missing file reports size 0 and passes the first test, which leaves its refusal to
    // SafeReadFile.
    constexpr std::size_t kKeyFileLimit = std::size_t(1) << 26;
    if (QFile(path).size() > qint64(kKeyFileLimit)) {
        *why = QStringLiteral("it is far larger than a key file can be");
        return false;
    }
    // A file of the working folder: never a pipe that blocks, a device or a link out of it.
    std::string text;
    CFileRefusal refusal;
    if (!SafeReadFile(QFile::encodeName(path).toStdString(), CFileRules{kKeyFileLimit, "."}, &text, &refusal)) {
        *why = QString::fromStdString(refusal.english);
        return false;
    }
    const QList<QByteArray> lines = QByteArray(text.data(), static_cast<qsizetype>(text.size())).split('\n');
    int at = 0;
    // Past the end this yields an empty list, so the word counts tested below fail on a truncated
    // file instead of reading out of range.
    const auto next = [&]() -> QList<QByteArray> {
        return at < lines.size() ? lines[at++].split(' ') : QList<QByteArray>();
    };
    // Rejects text that is not a whole number, overflows or lies outside lo to hi. The value is
    // written even on failure, so callers must test the result first.
    const auto number = [](const QByteArray& text, long long lo, long long hi, long long* value) {
        bool ok = false;
        *value = text.toLongLong(&ok);
        return ok && *value >= lo && *value <= hi;
    };
    *why = QStringLiteral("it is not a model key file of this version");
    // The reason is already set to the general one, so each plain return false below reports it.
    if (at >= lines.size() || lines[at++] != kKeyHeader)
        return false;
    long long a = 0, b = 0;
    QList<QByteArray> words = next();
    if (words.size() != 3 || words[0] != "dimensions" || !number(words[1], 0, 64, &a) || !number(words[2], 0, 64, &b))
        return false;
    key->manifest.dimR = static_cast<int>(a);
    key->manifest.dimC = static_cast<int>(b);
    words = next();
    if (words.size() != 2 || words[0] != "cell" || !number(words[1], -1000000, 1000000, &a))
        return false;
    key->manifest.cell = static_cast<int>(a);
    // Exactly one line per model file, in the fixed order; a missing, repeated or swapped entry
    // fails the name comparison.
    for (const char* name : kModelFiles) {
        words = next();
        bool ok = false;
        if (words.size() != 4 || words[0] != "file" || words[1] != name || !number(words[2], 0, LLONG_MAX, &a))
            return false;
        // Base 16 matches the writer; read as decimal, most checksums would be refused or come out
        // wrong.
        const quint64 checksum = words[3].toULongLong(&ok, 16);
        if (!ok)
            return false;
        key->files.push_back({QString::fromLatin1(name), a, checksum});
    }
    words = next();
    // Each member takes a line of its own, so a count above the number of lines must be false. The
    // bound also keeps the resize below from allocating on the word of a damaged file.
    if (words.size() != 2 || words[0] != "members" || !number(words[1], 0, lines.size(), &a))
        return false;
    key->manifest.keys.resize(static_cast<std::size_t>(a));
    for (long long& k : key->manifest.keys) {
        words = next();
        if (words.size() != 1 || !number(words[0], LLONG_MIN, LLONG_MAX, &k))
            return false;
    }
    // The final newline leaves one empty piece after the split. Empty lines are accepted here,
    // anything else after the last member is not.
    while (at < lines.size())
        if (!lines[at++].isEmpty())
            return false;
    return true;
}

// Reads a model file and checks that it holds exactly `expected` values; false with *why.
bool ReadModelFile(const QString& path, long expected, QByteArray* bytes, QString* why)
{
    QFile file(path);
    if (!file.exists()) {
        *why = QStringLiteral("the file is missing");
        return false;
    }
    // Checked before reading, so that a huge (or sparse) file never keeps anyone waiting.
    if (file.size() > MaxModelBytes(expected)) {
        *why = QStringLiteral("it holds %1 bytes, far more than %2 values can take").arg(file.size()).arg(expected);
        return false;
    }
    // The limit is passed again because the file could grow between the size check and the read.
    std::string text;
    CFileRefusal refusal;
    if (!SafeReadFile(QFile::encodeName(path).toStdString(),
                      CFileRules{static_cast<std::size_t>(MaxModelBytes(expected)), "."}, &text, &refusal)) {
        *why = QString::fromStdString(refusal.english);
        return false;
    }
    *bytes = QByteArray(text.data(), static_cast<qsizetype>(text.size()));
    std::vector<double> values;
    // An expected count can be negative when cell is negative; without the clamp the cast would
    // turn it into an enormous reservation.
    values.reserve(static_cast<std::size_t>(std::max(expected, 0L)));
    std::size_t bad = 0;
    // The bytes are handed out before parsing, so they are available even when this fails. Commit
    // relies on that to look for "nan" and "inf"; after the earlier failures they stay empty. The
    // reported position counts from one.
    if (!ParseModelValues(bytes->constData(), static_cast<std::size_t>(bytes->size()), &values, &bad)) {
        *why = QStringLiteral("value %1 is not a finite number of the model format").arg(bad + 1);
        return false;
    }
    // Catches files that parse well but were cut off between values, or belong to other
    // dimensions.
    if (static_cast<long>(values.size()) != expected) {
        *why = QStringLiteral("it holds %1 values where %2 were expected").arg(values.size()).arg(expected);
        return false;
    }
    return true;
}

// Moves a committed generation into Data and can be repeated after an interruption, because names
// no longer in the ready folder are skipped. If a crash came after Am.dat and Xd.dat, the next run
// moves Zq.dat, Weight.dat and the key.
void MoveReadyGeneration(const CModelManifest& manifest)
{
    const QString ready = QString::fromLatin1(kModelReadyFolder);
    for (const char* name : kModelFiles) {
        const QString from = InFolder(kModelReadyFolder, name);
        if (QFileInfo::exists(from))
            Rename(from, InFolder("Data", name));
    }
    // The key file last: until it is in place the old key refuses the half-moved model.
    const QString key = InFolder(kModelReadyFolder, kKeyName);
    if (QFileInfo::exists(key))
        Rename(key, QString::fromLatin1(kModelKeyFile));
    // The moves must be durable before the ready folder goes, since that folder is what tells
    // RecoverModelGeneration there is work left.
    Flush(QStringLiteral("Data"), true);
    QDir(ready).removeRecursively();
    // The settings follow the model's dimensions; CheckStoredModel reports ShapeChanged when the
    // dimensions it is given differ from the key file's.
    CSettingsStore::WriteProfileInt(setting::DimentionR, manifest.dimR);
    CSettingsStore::WriteProfileInt(setting::DimentionC, manifest.dimC);
}

// Both libraries must get the same folder, or the parts of one model would be spread over two
// places.
void PointLibrariesAt(const char* folder)
{
    Projex_SetModelFolder(folder);
    Neurox_SetModelFolder(folder);
}

}  // namespace

// Number of values a model file must hold, used both when committing and when checking. A name
// other than the first three is treated as Weight.dat.
long ExpectedModelValues(const char* file, int dimR, int dimC, int members, int cell)
{
    const long inputs = static_cast<long>(dimR) * dimC;
    if (std::strcmp(file, "Am.dat") == 0)
        return static_cast<long>(kPictureBytes);
    if (std::strcmp(file, "Xd.dat") == 0)
        return static_cast<long>(kPictureSide) * dimR;
    if (std::strcmp(file, "Zq.dat") == 0)
        return static_cast<long>(dimC) * kPictureSide;
    // The root is cut to a whole number before cell is added. With dimensions 5 and 4, 10 members
    // and cell 3: inputs are 20, the root of 30 becomes 5, hidden is 8, and the result is 8 * 21 +
    // 10 * 9 = 258.
    const long hidden = static_cast<long>(std::sqrt(static_cast<double>(inputs + members))) + cell;
    return hidden * (inputs + 1) + static_cast<long>(members) * (hidden + 1);
}

// Brings the folders to a settled state after an interrupted training. A staging folder is
// discarded because it was not committed; a ready folder is complete and is moved into Data. With
// neither present it does nothing.
void RecoverModelGeneration()
{
    QDir staging(QString::fromLatin1(kModelStagingFolder));
    if (staging.exists())
        staging.removeRecursively();  // a training that never reached its commit point
    if (!QFileInfo(QString::fromLatin1(kModelReadyFolder)).isDir())
        return;
    CKeyFile key;
    QString why;
    const QString staged = InFolder(kModelReadyFolder, kKeyName);
    // The key moves last, so if it is no longer in the ready folder it has already reached its
    // final place, and that copy describes this generation.
    const QString keyPath = QFileInfo::exists(staged) ? staged : QString::fromLatin1(kModelKeyFile);
    // Throwing here leaves the ready folder untouched, so a later call can try again.
    if (!ReadKeyFile(keyPath, &key, &why))
        throw CModelError(QStringLiteral("The last training's model in %1 cannot be put in place: %2 (%3)")
                              .arg(QString::fromLatin1(kModelReadyFolder), keyPath, why)
                              .toStdString());
    MoveReadyGeneration(key.manifest);
}

CModelGeneration::CModelGeneration()
{
    // Must come first: it clears leftovers of an earlier training from staging, and empties the
    // ready place, onto which Commit could not rename while it held files.
    RecoverModelGeneration();
    if (!QDir().mkpath(QString::fromLatin1(kModelStagingFolder)))
        throw CModelError(QStringLiteral("Cannot create the folder %1 for the new model in %2")
                              .arg(QString::fromLatin1(kModelStagingFolder), QDir::currentPath())
                              .toStdString());
    // Done last, because the destructor does not run when a constructor throws; a failure above
    // leaves the libraries as they were.
    PointLibrariesAt(kModelStagingFolder);
}

// Ends a training. Without a commit the staged files are dropped and the model in Data is left as
// it was; after one, anything still in the ready folder stays for recovery.
CModelGeneration::~CModelGeneration()
{
    PointLibrariesAt(nullptr);
    if (!committed_)
        QDir(QString::fromLatin1(kModelStagingFolder)).removeRecursively();
}

// Validates the staged files, makes them durable and then publishes them. An exception before the
// rename leaves the previous model in use; one after it leaves a committed generation that
// RecoverModelGeneration can complete.
void CModelGeneration::Commit(const CModelManifest& manifest)
{
    PointLibrariesAt(nullptr);
    const int members = static_cast<int>(manifest.keys.size());
    std::vector<CFileEntry> entries;
    // A bad file stops the commit before any key file is written, so a key in staging implies that
    // all four files passed.
    for (const char* name : kModelFiles) {
        const QString path = InFolder(kModelStagingFolder, name);
        QByteArray bytes;
        QString why;
        if (!ReadModelFile(path, ExpectedModelValues(name, manifest.dimR, manifest.dimC, members, manifest.cell), &bytes,
                           &why)) {
            // The format writes a value that is not finite as "nan" or "inf": then the training
            // itself went wrong, and the disk is not to blame.
            if (bytes.contains("nan") || bytes.contains("inf"))
                throw CModelError(QStringLiteral("The new model file %1 holds values that are not finite numbers (%2): "
                                                 "the training diverged. The previous model stays in use; check the "
                                                 "settings PCAEnergy (80 to 100), ImpulseGene (80 to 99), StudySpeed "
                                                 "(10 to 30) and Cell (1 to 10), or restore the defaults, and train again.")
                                      .arg(path, why)
                                      .toStdString());
            throw CModelError(QStringLiteral("The new model file %1 was not written correctly: %2. The previous "
                                             "model stays in use; make room on the disk and train again.")
                                  .arg(path, why)
                                  .toStdString());
        }
        // Content has to reach the disk before the rename does, otherwise a power loss could leave
        // a ready folder with empty or partial files.
        Flush(path, false);
        entries.push_back({QString::fromLatin1(name), bytes.size(), Checksum(bytes)});
    }
    // Size and checksum come from the bytes just validated, so the key describes exactly what was
    // checked.
    WriteDurably(InFolder(kModelStagingFolder, kKeyName), KeyFileText(manifest, entries));
    Flush(QString::fromLatin1(kModelStagingFolder), true);
    // The commit point: one rename turns the whole set from discardable into binding for recovery.
    Rename(QString::fromLatin1(kModelStagingFolder), QString::fromLatin1(kModelReadyFolder));
    // Set only after the rename succeeded, so a failed rename still lets the destructor remove the
    // staging folder.
    committed_ = true;
    Flush(QStringLiteral("Data"), true);
    MoveReadyGeneration(manifest);
}

// Returns the first mismatch found, with cheap tests ahead of reading whole files. It looks at
// Data alone, so a generation still waiting in the ready folder is not seen until recovery has
// run.
CModelCheck CheckStoredModel(const std::vector<long long>& keys, int dimR, int dimC, int cell)
{
    CModelCheck check;
    for (const char* name : kModelFiles) {
        if (!QFileInfo::exists(InFolder("Data", name))) {
            check.fit = ModelFit::Missing;
            check.file = InFolder("Data", name);
            check.detail = QStringLiteral("No recognition model has been trained yet (%1 is missing).").arg(check.file);
            return check;
        }
    }
    const QString keyPath = QString::fromLatin1(kModelKeyFile);
    // The results up to the loop over the files concern the key file, so it is named once here.
    check.file = keyPath;
    if (!QFileInfo::exists(keyPath)) {
        check.fit = ModelFit::Untied;
        check.detail = QStringLiteral("The model does not record which members it was trained on (%1 is missing); "
                                      "it may come from an earlier version.")
                           .arg(keyPath);
        return check;
    }
    CKeyFile key;
    QString why;
    if (!ReadKeyFile(keyPath, &key, &why)) {
        check.fit = ModelFit::Damaged;
        check.detail = QStringLiteral("The model file %1 is damaged: %2.").arg(keyPath, why);
        return check;
    }
    const CModelManifest& m = key.manifest;
    if (m.dimR != dimR || m.dimC != dimC || m.cell != cell) {
        check.fit = ModelFit::ShapeChanged;
        check.detail = QStringLiteral("The model was trained with %1 × %2 features and Cell %3; the settings now "
                                      "say %4 × %5 and Cell %6.")
                           .arg(m.dimR)
                           .arg(m.dimC)
                           .arg(m.cell)
                           .arg(dimR)
                           .arg(dimC)
                           .arg(cell);
        return check;
    }
    // The comparison includes order: keys 3, 5 against 5, 3 count as changed even though the
    // members are the same.
    if (m.keys != keys) {
        check.fit = ModelFit::MembersChanged;
        check.detail = QStringLiteral("The model was trained on %1 members; the member table now holds %2, and "
                                      "members were added, deleted or reordered since.")
                           .arg(m.keys.size())
                           .arg(keys.size());
        return check;
    }
    for (const CFileEntry& entry : key.files) {
        const QString path = InFolder("Data", entry.name.toLatin1().constData());
        check.file = path;
        // Set in advance for each file, so the returns in this loop need to add just the detail.
        // Fits replaces it once every file has passed.
        check.fit = ModelFit::Damaged;
        QByteArray bytes;
        if (QFileInfo(path).size() != entry.size) {
            check.detail = QStringLiteral("The model file %1 holds %2 bytes; the training wrote %3.")
                               .arg(path)
                               .arg(QFileInfo(path).size())
                               .arg(entry.size);
            return check;
        }
        const long expected =
            ExpectedModelValues(entry.name.toLatin1().constData(), dimR, dimC, static_cast<int>(keys.size()), cell);
        if (!ReadModelFile(path, expected, &bytes, &why)) {
            check.detail = QStringLiteral("The model file %1 is damaged: %2.").arg(path, why);
            return check;
        }
        // Finds edits that keep the length, format and number of values, such as one digit
        // exchanged for another.
        if (Checksum(bytes) != entry.checksum) {
            check.detail = QStringLiteral("The model file %1 was changed after the training.").arg(path);
            return check;
        }
    }
    // Clears the file name and the Damaged state left over from the last round of the loop.
    check.fit = ModelFit::Fits;
    check.file.clear();
    check.detail.clear();
    return check;
}

// Gives an empty string for a fitting model, otherwise a general headline and, on a second line,
// the specific reason.
QString ModelCheckMessage(const CModelCheck& check, int language)
{
    if (check.fit == ModelFit::Fits)
        return QString();
    QString reason = check.detail;
    // The detail from CheckStoredModel is English; for language 1 it is replaced by a Chinese
    // sentence chosen by kind, which leaves out figures such as member counts and byte sizes.
    if (language == 1) {
        switch (check.fit) {
        case ModelFit::Fits:
            break;
        case ModelFit::Missing:
            reason = QStringLiteral("尚未训练识别模型（缺少 %1）。").arg(check.file);
            break;
        case ModelFit::Untied:
            reason = QStringLiteral("识别模型没有记录它所训练的成员（缺少 %1），可能来自旧版本。").arg(check.file);
            break;
        case ModelFit::MembersChanged:
            reason = QStringLiteral("训练之后成员已有增删或次序改变。");
            break;
        case ModelFit::ShapeChanged:
            reason = QStringLiteral("训练之后特征维数或隐含层单元数设置已改变。");
            break;
        case ModelFit::Damaged:
            reason = QStringLiteral("模型文件 %1 已损坏或被改动。").arg(check.file);
            break;
        }
    }
    return Pick(language, "识别模型与成员数据库不符, 请先训练样本!",
                "The recognition model does not match the member database. Please train samples first.") +
           QLatin1Char('\n') + reason;
}

}  // namespace vizara
