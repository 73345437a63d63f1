// What the workflow benchmarks share: a working folder of their own (the cascades, Data/ for
// the model files, the settings profile and the member database), the engines set up with the
// program's default tunables, and member tables filled from the public face databases.
#pragma once

#include "Database.h"
#include "Members.h"
#include "Recogniser.h"
#include "Settings.h"

#include <Haarscan.h>
#include <Neurox.h>
#include <Normkit.h>
#include <Projex.h>
#include <TestFolder.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QSettings>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace vizara::bench {

inline double ProcessCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The face data folder: the environment wins over the folder the build was configured with;
// empty when neither holds both databases.
inline QString DataRoot()
{
    QString root = qEnvironmentVariable("VIZARA_TEST_DATA");
#ifdef VIZARA_TEST_DATA
    if (root.isEmpty())
        root = QStringLiteral(VIZARA_TEST_DATA);
#endif
    return QDir(root + QStringLiteral("/faces94")).exists() && QDir(root + QStringLiteral("/orl")).exists() ? root
                                                                                                         : QString();
}

// The people of both databases, faces94 first (17), then ORL (40), each with its picture files
// in number order.
inline std::vector<QStringList> People(const QString& root)
{
    std::vector<QStringList> people;
    auto add = [&](const QString& base, const QString& suffix) {
        const QDir dir(base);
        QStringList names = dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        // s1, s2, ..., s10: numeric order, so that member numbers do not depend on the collation.
        std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
            return a.size() != b.size() ? a.size() < b.size() : a < b;
        });
        for (const QString& name : names) {
            QStringList files;
            for (int k = 1; QFile::exists(dir.filePath(name + QStringLiteral("/%1").arg(k) + suffix)); ++k)
                files << dir.filePath(name + QStringLiteral("/%1").arg(k) + suffix);
            if (!files.isEmpty())
                people.push_back(files);
        }
    };
    add(root + QStringLiteral("/faces94"), QStringLiteral(".jpg"));
    add(root + QStringLiteral("/orl"), QStringLiteral(".pgm"));
    return people;
}

// A member picture for the speed runs: the centre square of a database picture scaled to
// 64 × 64 grey. Detection and normalisation are left out on purpose: the cost measured is
// the table and the training, which do not depend on how the faces were cropped. `shift`
// moves the square sideways so that a person reused for a later member gives other pictures.
inline bool CentreCrop(const QString& file, int shift, unsigned char* bytes)
{
    const QImage picture(file);
    if (picture.isNull())
        return false;
    const int side = std::min(picture.width(), picture.height()) * 3 / 4;
    const int x = std::clamp((picture.width() - side) / 2 + shift, 0, picture.width() - side);
    const int y = (picture.height() - side) / 2;
    const QImage small = picture.copy(x, y, side, side)
                             .scaled(kPictureSide, kPictureSide, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                             .convertToFormat(QImage::Format_Grayscale8);
    for (int row = 0; row < kPictureSide; ++row)
        std::memcpy(bytes + row * kPictureSide, small.constScanLine(row), kPictureSide);
    return true;
}

// Appends `members` members with ten pictures each, in one transaction. Member m is person
// m mod 57; its later rounds take the other ten faces94 pictures and a shifted crop.
// Returns false when a picture cannot be read.
inline bool FillMemberTable(db::CConnection& connection, int members, const QString& root)
{
    const std::vector<QStringList> people = People(root);
    if (people.empty())
        return false;
    db::CTransaction transaction(connection);
    db::CRecordset rs;
    rs.Open(kAllMembersQuery, connection);
    std::vector<unsigned char> bytes(kPictureBytes);
    for (int m = 0; m < members; ++m) {
        const QStringList& files = people[static_cast<std::size_t>(m) % people.size()];
        const int round = m / static_cast<int>(people.size());
        rs.AddNew();
        rs.SetCollect("name", db::CValue("member " + std::to_string(m)));
        for (int k = 0; k < kPhotosPerMember; ++k) {
            const QString& file = files[(round * kPhotosPerMember + k) % files.size()];
            if (!CentreCrop(file, 6 * round, bytes.data()))
                return false;
            rs.AppendChunk(PhotoColumn(k + 1), bytes.data(), bytes.size());
        }
        rs.Update();
    }
    rs.Close();
    transaction.Commit();
    return true;
}

// A working folder as the program keeps it (Data/, Face.xml, Eye.xml, the member database)
// with a settings profile of its own, made the current directory; the engines created and
// given the default tunables, as the panel hands them over. Everything goes on destruction.
class CBenchHome {
    test::TestFolder folder_;  // made first: the folder is current before anything else is made

public:
    CBenchHome()
    {
        const std::string config = (folder_.Path() / "config").string();
        std::filesystem::create_directory(config);
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(config));
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(config));
        unsetenv("VIZARA_DB_UNAVAILABLE");
        QFile::copy(QStringLiteral("/usr/share/opencv4/haarcascades/haarcascade_frontalface_alt.xml"),
                    QStringLiteral("Face.xml"));
        QFile::copy(QStringLiteral("/usr/share/opencv4/haarcascades/haarcascade_eye.xml"), QStringLiteral("Eye.xml"));
        WriteDefaultSettings(settings);
        Haarscan_Creat();
        Normkit_Creat();
        Projex_Creat();
        Neurox_Creat();
        Projex_SetEnergy(&settings.PCAEnergy);
        Neurox_SetAlpha(&settings.ImpulseGene);
        Neurox_SetEta(&settings.StudySpeed);
        Neurox_SetCell(&settings.Cell);
        connection.Open(db::kAceConnectionString);
    }
    ~CBenchHome()
    {
        connection.Close();
        Neurox_Exit();
        Projex_Exit();
        Normkit_Exit();
        Haarscan_Exit();
    }
    CBenchHome(const CBenchHome&) = delete;
    CBenchHome& operator=(const CBenchHome&) = delete;

    const std::filesystem::path& Path() const { return folder_.Path(); }

    CPanelSettings settings;  // the engines hold addresses of its fields
    db::CConnection connection;
};

}  // namespace vizara::bench
