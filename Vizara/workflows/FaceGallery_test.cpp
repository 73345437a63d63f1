// The deep recogniser's gallery: what it keeps across a restart, what it refuses to read, and
// which member a descriptor is nearest to.
#include "FaceGallery.h"
#include "TestHome.h"

#include <QtTest>

#include <cmath>
#include <cstring>

using namespace vizara;

namespace {

constexpr int kLength = 4;

float Euclid(const float* a, const float* b)
{
    float sum = 0.0f;
    for (int i = 0; i < kLength; ++i)
        sum += (a[i] - b[i]) * (a[i] - b[i]);
    return std::sqrt(sum);
}

// Member m's descriptors: count of them around (m, m, m, m).
std::vector<float> Around(float m, int count)
{
    std::vector<float> values;
    for (int k = 0; k < count; ++k)
        for (int i = 0; i < kLength; ++i)
            values.push_back(m + 0.01f * static_cast<float>(k + i));
    return values;
}

QByteArray FileBytes()
{
    QFile file(QString::fromLatin1(kGalleryFile));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WriteFile(const QByteArray& bytes)
{
    QFile file(QString::fromLatin1(kGalleryFile));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
}

}  // namespace

class CFaceGalleryTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        home_ = std::make_unique<test::CTestHome>();
        CFaceGallery::Instance().Reset();
    }
    void cleanup()
    {
        CFaceGallery::Instance().Reset();
        home_.reset();
    }

    // Put and Remove reach the file at once; a new start reads exactly what was kept, and the
    // nearest member is the one whose nearest descriptor is nearest.
    void keepsMembersAcrossAStartAndNamesTheNearest()
    {
        CFaceGallery& gallery = CFaceGallery::Instance();
        QString why;
        QVERIFY(gallery.Load(kLength, &why));  // no file yet: empty
        QCOMPARE(gallery.Snapshot()->ids.size(), std::size_t(0));
        gallery.Put(7, Around(1.0f, 3));
        gallery.Put(9, Around(5.0f, 2));
        gallery.Put(12, Around(9.0f, 1));
        gallery.Put(7, Around(2.0f, 2));  // collected again: replaces
        gallery.Remove(12);
        gallery.Remove(99);  // never there

        gallery.Reset();
        QVERIFY2(gallery.Load(kLength, &why), qPrintable(why));
        const std::shared_ptr<const CGallery> kept = gallery.Snapshot();
        QCOMPARE(kept->ids, (std::vector<long long>{9, 7}));
        QCOMPARE(kept->counts, (std::vector<int>{2, 2}));
        QVERIFY(kept->values == [] {
            std::vector<float> v = Around(5.0f, 2);
            const std::vector<float> b = Around(2.0f, 2);
            v.insert(v.end(), b.begin(), b.end());
            return v;
        }());

        const float nearTwo[kLength] = {2.2f, 2.0f, 2.1f, 2.0f};
        CGalleryMatch match = NearestMember(*kept, nearTwo, &Euclid);
        QCOMPARE(match.id, 7LL);
        QVERIFY(match.distance < 0.3f);
        const float nearFive[kLength] = {4.0f, 4.0f, 4.0f, 4.0f};
        QCOMPARE(NearestMember(*kept, nearFive, &Euclid).id, 9LL);
        QCOMPARE(NearestMember(CGallery{}, nearFive, &Euclid).id, 0LL);
        // A snapshot taken before a change is not changed by it.
        gallery.Remove(9);
        QCOMPARE(kept->ids.size(), std::size_t(2));
        QCOMPARE(gallery.Snapshot()->ids, std::vector<long long>{7});
    }

    // A damaged or foreign file is refused with what was found; nothing in it is used and
    // nothing can be added until it is read again.
    void refusesAFileThatIsNotWhole_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("reason");
        QTest::newRow("a byte changed") << "flip" << "checksum does not match";
        QTest::newRow("cut short") << "cut" << "checksum does not match";
        QTest::newRow("another program's file") << "foreign" << "not a face descriptor file";
        QTest::newRow("empty") << "empty" << "not a face descriptor file";
        QTest::newRow("another model's length") << "length" << "have 4 values where the face model makes 8";
        QTest::newRow("a count beyond the file") << "count" << "more than its size can hold";
        QTest::newRow("not a number") << "nan" << "not a finite number";
        QTest::newRow("a key twice") << "twice" << "no member can have twice";
        QTest::newRow("a folder") << "folder" << "it is a folder";
    }
    void refusesAFileThatIsNotWhole()
    {
        QFETCH(QString, damage);
        QFETCH(QString, reason);
        CGallery gallery;
        gallery.length = kLength;
        gallery.ids = {3, 4};
        gallery.first = {0, 1};
        gallery.counts = {1, 1};
        gallery.values = Around(1.0f, 2);
        if (damage == "nan")
            gallery.values[5] = std::nanf("");
        if (damage == "twice")
            gallery.ids[1] = 3;
        std::vector<unsigned char> bytes = GalleryBytes(gallery);
        if (damage == "count") {
            const std::uint32_t huge = 0x7fffffff;
            std::memcpy(bytes.data() + 12, &huge, 4);
        }
        if (damage == "count" || damage == "length" || damage == "nan" || damage == "twice" || damage == "flip") {
            // Keep the checksum right where the damage is meant to be found by another check.
            if (damage == "flip")
                bytes[20] ^= 0x40;
            else {
                std::uint64_t hash = 14695981039346656037ULL;
                for (std::size_t i = 0; i + 8 < bytes.size(); ++i)
                    hash = (hash ^ bytes[i]) * 1099511628211ULL;
                std::memcpy(bytes.data() + bytes.size() - 8, &hash, 8);
            }
        }
        QByteArray file(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
        if (damage == "cut")
            file.chop(5);
        else if (damage == "foreign")
            file = "SQLite format 3";
        else if (damage == "empty")
            file.clear();
        if (damage == "folder")
            QVERIFY(QDir().mkpath(QString::fromLatin1(kGalleryFile)));
        else
            WriteFile(file);

        CFaceGallery& store = CFaceGallery::Instance();
        QString why;
        QVERIFY(!store.Load(damage == "length" ? 8 : kLength, &why));
        QVERIFY2(why.contains(reason), qPrintable(why));
        QVERIFY(!store.Usable());
        QCOMPARE(store.Snapshot()->ids.size(), std::size_t(0));
        QVERIFY_THROWS_EXCEPTION(CGalleryError, store.Put(5, Around(1.0f, 1)));
        if (damage != "folder")
            QCOMPARE(FileBytes(), file);  // left for the user to keep or replace
    }

    // A gallery that cannot be written stays as it was, in memory and on the disk.
    void aChangeThatCannotBeWrittenChangesNothing()
    {
        CFaceGallery& gallery = CFaceGallery::Instance();
        QVERIFY(gallery.Load(kLength, nullptr));
        gallery.Put(1, Around(1.0f, 1));
        const QByteArray before = FileBytes();
        QVERIFY(QDir().mkpath(QStringLiteral("Data/Faces.desc.new/in the way")));
        QVERIFY_THROWS_EXCEPTION(CGalleryError, gallery.Put(2, Around(2.0f, 1)));
        QVERIFY_THROWS_EXCEPTION(CGalleryError, gallery.Remove(1));
        QCOMPARE(gallery.Snapshot()->ids, std::vector<long long>{1});
        QCOMPARE(FileBytes(), before);
    }

private:
    std::unique_ptr<test::CTestHome> home_;
};

VIZARA_TEST_MAIN(CFaceGalleryTest)
#include "FaceGallery_test.moc"
