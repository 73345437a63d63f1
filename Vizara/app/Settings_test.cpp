// The settings store: fallbacks, where the values live, the panel's start-up read and
// Restore defaults with the addresses handed to the libraries.
#include "ControlView.h"
#include "TestHome.h"
#include "VizaraDoc.h"

#include <QFile>

#include <climits>

using namespace vizara;
using vizara::test::EngineAddresses;
using vizara::test::EngineLog;

namespace {

const char* const kAllInts[] = {setting::PhotoMode, setting::PhotoColor, setting::PerNum,   setting::PCAEnergy,
                                setting::ImpulseGene, setting::StudySpeed, setting::Epoch,   setting::StopGene,
                                setting::Cell,        setting::Language,   setting::Database, setting::RecordNum,
                                setting::DimentionR,  setting::DimentionC};

struct CPanel {
    CVideoSurface surface;
    CVizaraDoc doc{&surface};
    CControlView view{&doc, nullptr, nullptr};
};

}  // namespace

class CSettingsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { vizara::test::QuietPlatformWarnings(); }
    void init()
    {
        home_ = std::make_unique<test::CTestHome>();
        test::RecordEngines();
    }
    void cleanup() { home_.reset(); }

    // A tunable that is absent or no number reads its working default: a 0 there would commit
    // a network trained for no epoch, or one that never moved, and let it name faces. The other
    // integers (language, format, member count, dimensions) read 0, a text reads empty.
    void absentOrUnreadableValuesReadTheirDefaults()
    {
        const QList<int> defaults = {0, 0, 3, 95, 90, 25, 52, 30, 5, 0, 0, 0, 0, 0};
        for (int i = 0; i < defaults.size(); ++i)
            QCOMPARE(CSettingsStore::GetProfileInt(kAllInts[i]), defaults[i]);
        QCOMPARE(CSettingsStore::GetProfileString(setting::PhotoPath), QString());

        for (const char* stored : {"three", "abc", "5.5", "0x10", "52abc", "", "-"}) {
            QSettings raw("Heronworks", "Vizara");
            for (const char* name : {setting::Epoch, setting::StudySpeed, setting::PerNum, setting::PCAEnergy,
                                     setting::Cell, setting::ImpulseGene})
                raw.setValue(QStringLiteral("4.3/") + QLatin1String(name), stored);
            raw.sync();
            QCOMPARE(CSettingsStore::GetProfileInt(setting::Epoch), 52);
            QCOMPARE(CSettingsStore::GetProfileInt(setting::StudySpeed), 25);
            QCOMPARE(CSettingsStore::GetProfileInt(setting::PerNum), 3);
            QCOMPARE(CSettingsStore::GetProfileInt(setting::PCAEnergy), 95);
            QCOMPARE(CSettingsStore::GetProfileInt(setting::Cell), 5);
            QCOMPARE(CSettingsStore::GetProfileInt(setting::ImpulseGene), 90);
        }
    }

    // A hand-edited or foreign profile: every number reads as the nearest end of the range the
    // options allow (Language and Database as stored), text that is no number as 0, the panel's
    // copies the same, and the stored text stays as it was.
    void storedValuesAreBroughtIntoTheirRanges_data()
    {
        QTest::addColumn<QString>("stored");
        // PhotoMode, PhotoColor, PerNum, PCAEnergy, ImpulseGene, StudySpeed, Epoch, StopGene, Cell,
        // Language, Database, RecordNum, DimentionR, DimentionC
        QTest::addColumn<QList<int>>("read");
        const QList<int> lows = {0, 0, 1, 80, 80, 10, 1, 0, 1};  // the tunables' lowest and highest values
        const QList<int> highs = {1, 1, 3, 100, 99, 30, 100, 60, 10};
        QTest::newRow("0") << "0" << lows + QList<int>{0, 0, 0, 0, 0};
        QTest::newRow("-100") << "-100" << lows + QList<int>{-100, -100, 0, 0, 0};
        QTest::newRow("INT_MIN") << "-2147483648" << lows + QList<int>{INT_MIN, INT_MIN, 0, 0, 0};
        QTest::newRow("below int") << "-99999999999" << lows + QList<int>{0, 0, 0, 0, 0};
        QTest::newRow("2, inside most ranges") << "2" << QList<int>{1, 1, 2, 80, 80, 10, 2, 2, 2, 2, 2, 2, 2, 2};
        QTest::newRow("60, some ends") << "60" << QList<int>{1, 1, 3, 80, 80, 30, 60, 60, 10, 60, 60, 60, 60, 60};
        QTest::newRow("50000") << "50000" << highs + QList<int>{50000, 50000, 50000, 64, 64};
        QTest::newRow("INT_MAX") << "2147483647" << highs + QList<int>{INT_MAX, INT_MAX, INT_MAX, 64, 64};
        QTest::newRow("beyond int") << "99999999999" << highs + QList<int>{0, 0, INT_MAX, 64, 64};
        QTest::newRow("beyond long long") << "99999999999999999999" << highs + QList<int>{0, 0, INT_MAX, 64, 64};
        QTest::newRow("below long long") << "-99999999999999999999" << lows + QList<int>{0, 0, 0, 0, 0};
        QTest::newRow("blanks around") << " 60 " << QList<int>{1, 1, 3, 80, 80, 30, 60, 60, 10, 60, 60, 60, 60, 60};
        QTest::newRow("no number") << "abc" << QList<int>{0, 0, 3, 95, 90, 25, 52, 30, 5, 0, 0, 0, 0, 0};
    }
    void storedValuesAreBroughtIntoTheirRanges()
    {
        QFETCH(QString, stored);
        QFETCH(QList<int>, read);
        {
            QSettings raw("Heronworks", "Vizara");
            for (const char* name : kAllInts)
                raw.setValue(QStringLiteral("4.3/") + QLatin1String(name), stored);
        }
        QList<int> values;
        for (const char* name : kAllInts)
            values << CSettingsStore::GetProfileInt(name);
        QCOMPARE(values, read);

        CPanelSettings s;
        ReadPanelSettings(s);
        QCOMPARE((QList<int>{s.PhotoMode, s.PhotoColor, s.PerNum, s.PCAEnergy, s.ImpulseGene, s.StudySpeed, s.Epoch,
                             s.StopGene, s.Cell, s.Language}),
                 read.mid(0, 10));

        // Reading never writes: the profile keeps what it held.
        QSettings raw(home_->ConfigFile(), QSettings::IniFormat);
        for (const char* name : kAllInts)
            QCOMPARE(raw.value(QStringLiteral("4.3/") + QLatin1String(name)).toString(), stored);
    }

    // The stranger switch is on for new and earlier profiles alike; only a stored 0 (or a
    // negative number, the near end of its range) switches it off.
    void rejectStrangerReadsOnUnlessStoredOff_data()
    {
        QTest::addColumn<QString>("stored");  // empty: absent
        QTest::addColumn<int>("read");
        QTest::newRow("absent") << QString() << 1;
        QTest::newRow("0") << "0" << 0;
        QTest::newRow("1") << "1" << 1;
        QTest::newRow("5") << "5" << 1;
        QTest::newRow("-3") << "-3" << 0;
        QTest::newRow("no number") << "abc" << 1;
    }
    void rejectStrangerReadsOnUnlessStoredOff()
    {
        QFETCH(QString, stored);
        QFETCH(int, read);
        CSettingsStore::WriteProfileInt(setting::Epoch, 52);  // not a first start
        if (!stored.isEmpty()) {
            QSettings raw("Heronworks", "Vizara");
            raw.setValue("4.3/RejectStranger", stored);
        }
        CPanelSettings s;
        s.RejectStranger = -1;
        ReadPanelSettings(s);
        QCOMPARE(s.RejectStranger, read);
        QCOMPARE(CSettingsStore::Contains(setting::RejectStranger), !stored.isEmpty());  // reading never writes
    }

    void valuesLiveInGroup43OfTheHeronworksProfile()
    {
        CSettingsStore::WriteProfileInt(setting::Epoch, 52);
        CSettingsStore::WriteProfileString(setting::PhotoPath, QStringLiteral("/tmp/照片"));
        // Written at once: another reader (a new QSettings on the file) sees them.
        QSettings file(home_->ConfigFile(), QSettings::IniFormat);
        QCOMPARE(file.value("4.3/Epoch").toInt(), 52);
        QCOMPARE(file.value("4.3/PhotoPath").toString(), QStringLiteral("/tmp/照片"));
        QCOMPARE(CSettingsStore::GetProfileString(setting::PhotoPath), QStringLiteral("/tmp/照片"));
    }

    void firstStartWritesTheWorkingDefaultsOnlyIntoAnEmptyProfile()
    {
        // A first start finds no tunable at all and gets the working defaults.
        {
            CPanelSettings s;
            ReadPanelSettings(s);
            QCOMPARE(s.PerNum, 3);
            QCOMPARE(s.Epoch, 52);
            QCOMPARE(s.Cell, 5);
            QCOMPARE(CSettingsStore::GetProfileInt(setting::PCAEnergy), 95);
            QCOMPARE(CSettingsStore::GetProfileInt(setting::RecordNum), 0);
        }
        // A profile holding any tunable is read as it stands, absent values reading their
        // working defaults without writing them.
        CSettingsStore::ClearAll();
        CSettingsStore::WriteProfileInt(setting::StopGene, 12);
        CPanelSettings s;
        ReadPanelSettings(s);
        QCOMPARE(s.StopGene, 12);
        QCOMPARE(s.PerNum, 3);
        QCOMPARE(s.Epoch, 52);
        QCOMPARE(CSettingsStore::Contains(setting::PerNum), false);
    }

    void panelReadsTheSettingsAndHandsAddressesToTheLibraries_data()
    {
        QTest::addColumn<bool>("trained");
        QTest::newRow("before the first training") << false;
        QTest::newRow("after a training") << true;
    }
    void panelReadsTheSettingsAndHandsAddressesToTheLibraries()
    {
        QFETCH(bool, trained);
        const std::pair<const char*, int> stored[] = {{setting::PhotoMode, 1}, {setting::PhotoColor, 1},
                                                      {setting::PerNum, 2},    {setting::PCAEnergy, 90},
                                                      {setting::ImpulseGene, 85}, {setting::StudySpeed, 20},
                                                      {setting::Epoch, 40},    {setting::StopGene, 10},
                                                      {setting::Language, 2},  {setting::Cell, 7}};
        for (const auto& [name, value] : stored)
            CSettingsStore::WriteProfileInt(name, value);
        CSettingsStore::WriteProfileString(setting::PhotoPath, "/pictures");
        if (trained) {
            CSettingsStore::WriteProfileInt(setting::DimentionR, 8);
            CSettingsStore::WriteProfileInt(setting::DimentionC, 6);
        }

        CPanel panel;
        panel.view.OnInitialUpdate();
        const CPanelSettings& s = panel.view.Settings();
        QCOMPARE(s.PhotoMode, 1);
        QCOMPARE(s.PhotoColor, 1);
        QCOMPARE(s.PhotoPath, QStringLiteral("/pictures"));
        QCOMPARE(s.PerNum, 2);
        QCOMPARE(s.PCAEnergy, 90);
        QCOMPARE(s.ImpulseGene, 85);
        QCOMPARE(s.StudySpeed, 20);
        QCOMPARE(s.Epoch, 40);
        QCOMPARE(s.StopGene, 10);
        QCOMPARE(s.Language, 2);
        QCOMPARE(s.Cell, 7);
        QCOMPARE(EngineLog(), QStringList({"Projex_SetEnergy", trained ? "Projex_SetPara(64,64,8,6)" : "Projex_SetPara(64,64,0,0)",
                                           "Neurox_SetAlpha", "Neurox_SetEta", "Neurox_SetCell"}));
        QCOMPARE(EngineAddresses()["Projex_SetEnergy"], &s.PCAEnergy);
        QCOMPARE(EngineAddresses()["Neurox_SetAlpha"], &s.ImpulseGene);
        QCOMPARE(EngineAddresses()["Neurox_SetEta"], &s.StudySpeed);
        QCOMPARE(EngineAddresses()["Neurox_SetCell"], &s.Cell);
    }

    void restoreDefaultsWritesTheTunablesOnly()
    {
        const std::pair<const char*, int> untouched[] = {{setting::Language, 2}, {setting::Database, 2007},
                                                         {setting::RecordNum, 4}, {setting::DimentionR, 9},
                                                         {setting::DimentionC, 5}};
        for (const auto& [name, value] : untouched)
            CSettingsStore::WriteProfileInt(name, value);
        CSettingsStore::WriteProfileInt(setting::PerNum, 1);
        CSettingsStore::WriteProfileInt(setting::RejectStranger, 0);

        CPanel panel;
        panel.view.OnInitialUpdate();
        EngineLog().clear();
        QVERIFY(panel.view.OnCmdMsg(cmd::RestoreDefaults));

        const std::pair<const char*, int> defaults[] = {
            {setting::PhotoMode, 0}, {setting::PhotoColor, 0}, {setting::PerNum, 3},   {setting::PCAEnergy, 95},
            {setting::ImpulseGene, 90}, {setting::StudySpeed, 25}, {setting::Epoch, 52}, {setting::StopGene, 30},
            {setting::Cell, 5}, {setting::RejectStranger, 1}};
        for (const auto& [name, value] : defaults)
            QCOMPARE(CSettingsStore::GetProfileInt(name), value);
        QCOMPARE(CSettingsStore::GetProfileString(setting::PhotoPath), DefaultPhotoFolder());
        QVERIFY(!DefaultPhotoFolder().isEmpty());
        for (const auto& [name, value] : untouched)
            QCOMPARE(CSettingsStore::GetProfileInt(name), value);

        const CPanelSettings& s = panel.view.Settings();
        QCOMPARE(s.PerNum, 3);
        QCOMPARE(s.ImpulseGene, 90);
        QCOMPARE(s.Language, 2);
        // The libraries are told after the values are in place, through the panel's own fields.
        QCOMPARE(EngineLog(), QStringList({"Projex_SetEnergy", "Neurox_SetAlpha", "Neurox_SetEta", "Neurox_SetCell"}));
        QCOMPARE(EngineAddresses()["Projex_SetEnergy"], &s.PCAEnergy);
        QCOMPARE(EngineAddresses()["Neurox_SetAlpha"], &s.ImpulseGene);
        QCOMPARE(EngineAddresses()["Neurox_SetEta"], &s.StudySpeed);
        QCOMPARE(EngineAddresses()["Neurox_SetCell"], &s.Cell);
    }

private:
    std::unique_ptr<test::CTestHome> home_;
};

VIZARA_TEST_MAIN(CSettingsTest)
#include "Settings_test.moc"
