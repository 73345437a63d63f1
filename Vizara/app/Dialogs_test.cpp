// The option dialogs 163-166 through the panel's commands: slider mappings and labels,
// clamping, what OK writes and tells the libraries, that Cancel changes nothing; the snapshot
// command; and the English resources covering every dialog text.
#include "ControlView.h"
#include "DeepRecogniser.h"
#include "Dialogs.h"
#include "MainFrame.h"
#include "TestHome.h"
#include "VizaraDoc.h"
#include "WorkFolder.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSlider>
#include <QTimer>
#include <QTemporaryDir>
#include <QTranslator>
#include <QVBoxLayout>

#include <climits>

using namespace vizara;
using test::EngineAddresses;
using test::EngineLog;

namespace {

// A control panel on its own document and surface, without a main frame. The members are declared
// in the order they depend on each other, because each takes the address of the one before it.
// OnInitialUpdate runs in the constructor, so a profile value that it should find has to be stored
// before the panel is built.
struct CPanel {
    CVideoSurface surface;
    CVizaraDoc doc{&surface};
    CControlView view{&doc, nullptr, nullptr};
    CPanel() { view.OnInitialUpdate(); }
};

// Reads the profile through a QSettings of its own rather than by known names, so a key that a
// dialog adds shows up in a comparison just as a changed value does.
QMap<QString, QVariant> AllSettings()
{
    QSettings settings("Heronworks", "Vizara");
    QMap<QString, QVariant> all;
    for (const QString& key : settings.allKeys())
        all[key] = settings.value(key);
    return all;
}

// Marks a value the case leaves out of the profile.
constexpr int kAbsent = -1;

// Since kAbsent is -1, that number cannot be stored through here; the rows that want a negative
// value use INT_MIN instead.
void StoreIfPresent(const char* name, int value)
{
    if (value != kAbsent)
        CSettingsStore::WriteProfileInt(name, value);
}

// Controls carry their resource number as object name, so label 1066 is found as "1066". The label
// must exist in the dialog, because the result of the search is used directly.
QString LabelText(QDialog& dialog, int id)
{
    return dialog.findChild<QLabel*>(QString::number(id))->text();
}

// Every visible text of a widget tree: labels, buttons, group titles, window title.
QStringList Texts(const QWidget* root)
{
    // findChildren looks only below the root, so the root's own title is put in first. Check boxes
    // and radio buttons need no loop of their own because they are QAbstractButtons.
    QStringList texts = {root->windowTitle()};
    for (auto* label : root->findChildren<QLabel*>())
        texts << label->text();
    for (auto* button : root->findChildren<QAbstractButton*>())
        texts << button->text();
    for (auto* box : root->findChildren<QGroupBox*>())
        texts << box->title();
    return texts;
}

// One Han character anywhere in a text is enough to match, so a half translated text is caught as
// well.
const QRegularExpression kHan(QStringLiteral("\\p{Han}"));

// Shows the dialog as the desktop would and checks that a title bar of its width holds its whole
// title in bold beside the window icon and three buttons, each a little wider than the text is
// high.
void CheckTitleFits(QWidget& dialog)
{
    // Remembered because the dialog may already be running modally when it gets here; hiding it at
    // the end would then close it under its caller.
    const bool shown = dialog.isVisible();
    dialog.show();
    // Lets the pending layout and resize events run, so that the width read below is the one the
    // shown dialog really has.
    QCoreApplication::processEvents();
    QFont bold = dialog.font();
    bold.setBold(true);
    const QFontMetrics metrics(bold);
    // The icon and the three buttons are counted as four squares. With a bold font 16 pixels high
    // they take 4 × (16 + 4) = 80 pixels on top of the title's own width.
    const int needed = metrics.horizontalAdvance(dialog.windowTitle()) + 4 * (metrics.height() + 4);
    // The message names the dialog because one loop sends many of them through here. A failure
    // returns from this helper only, so the calling case goes on to its next dialog.
    QVERIFY2(dialog.width() >= needed, qPrintable(QStringLiteral("%1 (dialog %2): %3 pixels wide, its title needs %4")
                                                     .arg(dialog.windowTitle(), dialog.objectName())
                                                     .arg(dialog.width())
                                                     .arg(needed)));
    if (!shown)
        dialog.hide();
}

}  // namespace

// Drives the real dialogs through the commands that open them. A modal dialog keeps OnCmdMsg or
// DoModal from returning until it closes, so each case first queues its steps in a CDialogScript,
// then issues the command, and afterwards compares the profile, the panel's copies and the
// recorded library calls. A function ending in _data supplies the rows for the function of the
// same name.
class CDialogsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { test::QuietPlatformWarnings(); }
    // Qt Test calls this before each row of a data table, not just once per function, so no row
    // sees the profile left by another.
    void init()
    {
        home_ = std::make_unique<test::CTestHome>();
        test::RecordEngines();
        // Not a first start, which would write the working defaults: the cases below need
        // the values they leave out to be absent.
        CSettingsStore::WriteProfileString(setting::PhotoPath, QString());
    }
    // Runs after each row, also after a failed one, so the temporary home does not outlive the row
    // that used it.
    void cleanup() { home_.reset(); }

    // The slider counts from 0 while the stored value does not: faces are position + 1, giving 1
    // to 3, and energy is position + 80, giving 80 to 100. A stored energy of 95 therefore opens
    // at position 15.
    void oneSliderDialogs_data()
    {
        QTest::addColumn<int>("command");
        QTest::addColumn<int>("stored");  // kAbsent: absent
        QTest::addColumn<int>("moveTo");  // -1: untouched
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("labelAtOpen");
        QTest::addColumn<QString>("labelAtOk");
        QTest::addColumn<int>("written");
        // Absent values open at the working defaults the options would restore.
        QTest::newRow("faces absent") << 32783 << kAbsent << -1 << 2 << "3" << "3" << 3;
        QTest::newRow("faces 2") << 32783 << 2 << -1 << 1 << "2" << "2" << 2;
        // Nothing is moved here, yet OK writes 3 over the stored 7: the clamped value that the
        // dialog shows is the one kept.
        QTest::newRow("faces 7 clamped") << 32783 << 7 << -1 << 2 << "3" << "3" << 3;
        // The extreme values also fix the order of the steps. Taking 1 from INT_MIN before
        // clamping it would overflow, whereas clamping first gives 1 and so position 0.
        QTest::newRow("faces INT_MIN") << 32783 << INT_MIN << -1 << 0 << "1" << "1" << 1;
        QTest::newRow("faces INT_MAX") << 32783 << INT_MAX << -1 << 2 << "3" << "3" << 3;
        // Opens at position 2 with label 3; moving to 0 has to change the label to 1 before OK,
        // and 1 is then written.
        QTest::newRow("faces moved") << 32783 << 3 << 0 << 2 << "3" << "1" << 1;
        QTest::newRow("energy absent") << 32785 << kAbsent << -1 << 15 << "95" << "95" << 95;
        QTest::newRow("energy 95") << 32785 << 95 << -1 << 15 << "95" << "95" << 95;
        QTest::newRow("energy moved to the top") << 32785 << 95 << 20 << 15 << "95" << "100" << 100;
        QTest::newRow("energy INT_MIN") << 32785 << INT_MIN << -1 << 0 << "80" << "80" << 80;
        QTest::newRow("energy INT_MAX") << 32785 << INT_MAX << -1 << 20 << "100" << "100" << 100;
    }
    void oneSliderDialogs()
    {
        QFETCH(int, command);
        QFETCH(int, stored);
        QFETCH(int, moveTo);
        QFETCH(int, position);
        QFETCH(QString, labelAtOpen);
        QFETCH(QString, labelAtOk);
        QFETCH(int, written);
        // One body serves both dialogs. The command picks the profile name, the label, the
        // slider's range and the expected library calls; whatever is not FaceCount is handled as
        // the energy dialog.
        const bool faces = command == cmd::FaceCount;
        const char* name = faces ? setting::PerNum : setting::PCAEnergy;
        const int labelId = faces ? 1066 : 1069;
        StoreIfPresent(name, stored);
        CPanel panel;
        // Building the panel may have called the libraries already; clearing the log here leaves
        // only what the dialog causes.
        EngineLog().clear();

        test::CDialogScript script;
        script.Then([&](QDialog& dialog) {
            QCOMPARE(dialog.objectName(), QString::number(faces ? 164 : 165));
            auto* slider = dialog.findChild<QSlider*>("1065");
            QCOMPARE(slider->minimum(), 0);
            QCOMPARE(slider->maximum(), faces ? 2 : 20);
            QCOMPARE(slider->tickPosition(), QSlider::TicksBothSides);
            QCOMPARE(slider->tickInterval(), 1);
            QCOMPARE(slider->value(), position);
            QCOMPARE(LabelText(dialog, labelId), labelAtOpen);
            // Position 0 is a real target, as in "faces moved", so the test for an untouched
            // slider is the negative sign and not zero.
            if (moveTo >= 0)
                slider->setValue(moveTo);
            // Read before accept, so this shows that the label follows the slider while the dialog
            // is open. For rows that move nothing it must still equal the label at opening.
            QCOMPARE(LabelText(dialog, labelId), labelAtOk);
            dialog.accept();
        });
        QVERIFY(panel.view.OnCmdMsg(command));
        QCOMPARE(script.shown.size(), 1);
        // The profile and the panel's copy are checked separately, because OK has to update both:
        // the first for the next start, the second for the running panel.
        QCOMPARE(CSettingsStore::GetProfileInt(name), written);
        QCOMPARE(faces ? panel.view.Settings().PerNum : panel.view.Settings().PCAEnergy, written);
        if (faces) {
            QVERIFY(EngineLog().isEmpty());  // the detection worker reads the copy itself
        } else {
            QCOMPARE(EngineLog(), QStringList({"Projex_SetEnergy"}));
            // Compares addresses, not values. The library must be given the panel's own field,
            // which outlives the dialog; a pointer to one of the dialog's variables would dangle
            // once it closed.
            QCOMPARE(EngineAddresses()["Projex_SetEnergy"], &panel.view.Settings().PCAEnergy);
        }
    }

    void networkDialog_data()
    {
        QTest::addColumn<QList<int>>("stored");  // ImpulseGene, StudySpeed, Epoch, StopGene, Cell, R, C, RecordNum
        // Label 1086 is the whole part of the square root of inputs plus members: R = 4, C = 5 and
        // 3 members give the root of 23, shown as 4. Label 1088 is the chosen Cell and 1090 is R ×
        // C. Without members the first two show N.
        QTest::addColumn<QStringList>("labels");  // 1072, 1076, 1079, 1083, 1086, 1088, 1090, 1092
        QTest::addColumn<bool>("cellEnabled");
        // Epoch and StopGene are written like the others, although they have no library call of
        // their own in the log expected below.
        QTest::addColumn<QList<int>>("written");  // ImpulseGene, StudySpeed, Epoch, StopGene, Cell
        QTest::newRow("nothing stored") << QList<int>(8, kAbsent)
                                        << QStringList{"90", "25", "52", "30", "N", "N", "0", "0"} << false
                                        << QList<int>{90, 25, 52, 30, 1};
        // StopGene 5 appears as 05 because that label has two digits. Cell 5 is allowed with three
        // members, so its slider is enabled and stands at position 4.
        QTest::newRow("trained, three members") << QList<int>{90, 25, 52, 5, 5, 4, 5, 3}
                                                << QStringList{"90", "25", "52", "05", "4", "5", "20", "3"} << true
                                                << QList<int>{90, 25, 52, 5, 5};
        // The stored Cell of 10 is not kept: with no members the slider is disabled at position 0,
        // and OK writes 1. The input count of 20 is still shown, because it depends only on R and
        // C.
        QTest::newRow("trained, no members") << QList<int>{99, 30, 100, 0, 10, 4, 5, 0}
                                             << QStringList{"99", "30", "100", "00", "N", "N", "20", "0"} << false
                                             << QList<int>{99, 30, 100, 0, 1};
        // Each shown and kept at the nearest end of its range; 64 × 64 inputs and INT_MAX
        // members give the square root of their sum, 46340.
        QTest::newRow("all INT_MAX") << QList<int>(8, INT_MAX)
                                     << QStringList{"99", "30", "100", "60", "46340", "10", "4096", "2147483647"}
                                     << true << QList<int>{99, 30, 100, 60, 10};
        // Negative dimensions and a negative member count end up as 0, so this row looks untrained
        // and the Cell slider is disabled, as when nothing is stored.
        QTest::newRow("all INT_MIN") << QList<int>(8, INT_MIN) << QStringList{"80", "10", "1", "00", "N", "N", "0", "0"}
                                     << false << QList<int>{80, 10, 1, 0, 1};
    }
    void networkDialog()
    {
        QFETCH(QList<int>, stored);
        QFETCH(QStringList, labels);
        QFETCH(bool, cellEnabled);
        QFETCH(QList<int>, written);
        // The order ties the lists together: entry i belongs to stored[i], and the first five
        // names also match written[i]. Reordering one list means reordering the others.
        const char* names[] = {setting::ImpulseGene, setting::StudySpeed, setting::Epoch, setting::StopGene,
                               setting::Cell,        setting::DimentionR, setting::DimentionC, setting::RecordNum};
        for (int i = 0; i < 8; ++i)
            StoreIfPresent(names[i], stored[i]);
        CPanel panel;
        EngineLog().clear();

        test::CDialogScript script;
        script.Then([&](QDialog& dialog) {
            // In the order of the labels column, which differs from the profile names after the
            // fourth entry.
            const int labelIds[] = {1072, 1076, 1079, 1083, 1086, 1088, 1090, 1092};
            for (int i = 0; i < 8; ++i)
                QCOMPARE(LabelText(dialog, labelIds[i]), labels[i]);
            // Each maximum is the highest value less the lowest: 99 - 80 = 19, 30 - 10 = 20, 100 -
            // 1 = 99, 60 - 0 = 60 and 10 - 1 = 9.
            const std::pair<int, int> ranges[] = {{1065, 19}, {1074, 20}, {1078, 99}, {1081, 60}, {1085, 9}};
            for (const auto& [id, maximum] : ranges)
                if (id != 1085 || cellEnabled)  // the disabled slider gets no range, only position 0
                    QCOMPARE(dialog.findChild<QSlider*>(QString::number(id))->maximum(), maximum);
            QCOMPARE(dialog.findChild<QSlider*>("1085")->isEnabled(), cellEnabled);
            // labels[5] is the Cell label, so "5" means position 4. When the slider is disabled
            // the label reads N and has no number to convert, hence the fixed 0.
            QCOMPARE(dialog.findChild<QSlider*>("1085")->value(), cellEnabled ? labels[5].toInt() - 1 : 0);
            dialog.accept();
        });
        QVERIFY(panel.view.OnCmdMsg(cmd::NetworkOptions));
        for (int i = 0; i < 5; ++i)
            QCOMPARE(CSettingsStore::GetProfileInt(names[i]), written[i]);
        const CPanelSettings& s = panel.view.Settings();
        // The extra parentheses keep the commas of the braced list from being taken as separate
        // macro arguments.
        QCOMPARE((QList<int>{s.ImpulseGene, s.StudySpeed, s.Epoch, s.StopGene, s.Cell}), written);
        // The list comparison fixes the order of the three calls as well as their number, so an
        // extra or repeated setter call fails here.
        QCOMPARE(EngineLog(), QStringList({"Neurox_SetAlpha", "Neurox_SetEta", "Neurox_SetCell"}));
        QCOMPARE(EngineAddresses()["Neurox_SetAlpha"], &s.ImpulseGene);
        QCOMPARE(EngineAddresses()["Neurox_SetEta"], &s.StudySpeed);
        QCOMPARE(EngineAddresses()["Neurox_SetCell"], &s.Cell);
    }

    // The stranger switch: on unless the profile says 0; OK writes what the box shows and the
    // running panel takes it at once.
    void rejectStrangerCheckBox_data()
    {
        QTest::addColumn<int>("stored");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<bool>("click");
        QTest::addColumn<int>("written");
        // A profile without the key opens with the box ticked, and OK then makes that default
        // explicit by writing 1.
        QTest::newRow("absent, kept") << kAbsent << true << false << 1;
        QTest::newRow("absent, switched off") << kAbsent << true << true << 0;
        QTest::newRow("off, switched on") << 0 << false << true << 1;
        QTest::newRow("off, kept") << 0 << false << false << 0;
        // Anything but 0 counts as on, and accepting brings the stored 7 down to 1.
        QTest::newRow("7, read as on") << 7 << true << false << 1;
    }
    void rejectStrangerCheckBox()
    {
        QFETCH(int, stored);
        QFETCH(bool, shown);
        QFETCH(bool, click);
        QFETCH(int, written);
        StoreIfPresent(setting::RejectStranger, stored);
        CPanel panel;
        test::CDialogScript script;
        script.Then([&](QDialog& dialog) {
            auto* box = dialog.findChild<QCheckBox*>("1094");
            QVERIFY(box != nullptr);
            QCOMPARE(box->isChecked(), shown);
            if (click)
                box->click();
            dialog.accept();
        });
        QVERIFY(panel.view.OnCmdMsg(cmd::NetworkOptions));
        // The default of -1 keeps a missing key apart from a stored 0; with a default of 0, a
        // dialog that wrote nothing would pass the rows that expect 0.
        QCOMPARE(CSettingsStore::GetProfileInt(setting::RejectStranger, -1), written);
        QCOMPARE(panel.view.Settings().RejectStranger, written);
    }

    void networkSlidersMapToTheirValues()
    {
        // The Cell slider is enabled only when there are members, and the last move below needs
        // it.
        for (const auto& [name, value] : {std::pair{setting::DimentionR, 4}, {setting::DimentionC, 5}, {setting::RecordNum, 3}})
            CSettingsStore::WriteProfileInt(name, value);
        CPanel panel;
        // QSlider sends valueChanged only when its position changes. A slider already at its
        // target would leave its label alone, and the check would pass without showing that the
        // two are connected.
        QVERIFY(panel.view.OnCmdMsg(cmd::RestoreDefaults));  // every slider starts away from where it goes
        test::CDialogScript script;
        script.Then([&](QDialog& dialog) {
            // Each entry names a slider, the position to set, the label that follows it and the
            // text expected there. The moves go mostly to the ends of the ranges: position 19 on
            // 1065 is 80 + 19 = 99, and position 0 on 1074 is 10.
            const struct {
                int slider, position, label;
                const char* text;
            } moves[] = {{1065, 19, 1072, "99"}, {1074, 0, 1076, "10"}, {1078, 99, 1079, "100"},
                         {1081, 5, 1083, "05"},  {1085, 9, 1088, "10"}};
            for (const auto& m : moves) {
                dialog.findChild<QSlider*>(QString::number(m.slider))->setValue(m.position);
                QCOMPARE(LabelText(dialog, m.label), QString::fromLatin1(m.text));
            }
            dialog.accept();
        });
        QVERIFY(panel.view.OnCmdMsg(cmd::NetworkOptions));
        const CPanelSettings& s = panel.view.Settings();
        // No rounding or shift may creep in between the label and the stored copy: these are the
        // same five numbers that the labels showed.
        QCOMPARE((QList<int>{s.ImpulseGene, s.StudySpeed, s.Epoch, s.StopGene, s.Cell}), (QList<int>{99, 10, 100, 5, 10}));
    }

    // The recogniser, in a dialog of its own (Options → Recogniser...) and as the first group of
    // the network options: both open at the stored choice, grey the deep one with the reason when
    // its model cannot be used (and show the classical one chosen), and OK stores the choice.
    void recogniserChoice_data()
    {
        QTest::addColumn<int>("command");
        QTest::addColumn<bool>("modelUsable");
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("shown");   // 0 classical, 1 deep
        QTest::addColumn<int>("clicked");  // the radio button clicked; 0: none
        QTest::addColumn<int>("written");
        // The same four situations run through both dialogs, which have to agree because they
        // offer the same choice.
        for (const int command : {cmd::RecogniserChoice, cmd::NetworkOptions}) {
            const char* name = command == cmd::RecogniserChoice ? "recogniser" : "network options";
            QTest::addRow("%s, classical kept", name) << command << true << 0 << 0 << 0 << 0;
            QTest::addRow("%s, deep chosen", name) << command << true << 0 << 0 << 1096 << 1;
            QTest::addRow("%s, back to classical", name) << command << true << 1 << 1 << 1095 << 0;
            // The deep recogniser is stored but cannot run, so the dialog shows the classical one,
            // and accepting it replaces the stored 1 with 0.
            QTest::addRow("%s, the model cannot be used", name) << command << false << 1 << 0 << 0 << 0;
        }
    }
    void recogniserChoice()
    {
        QFETCH(int, command);
        QFETCH(bool, modelUsable);
        QFETCH(int, stored);
        QFETCH(int, shown);
        QFETCH(int, clicked);
        QFETCH(int, written);
        // A model folder that holds something else stands first in the search when the case
        // needs a model that cannot be used.
        QTemporaryDir broken;
        // The rows that need a usable model look for its weights in the folders the program itself
        // searches, and are skipped when none has them, since the result would then say nothing
        // about the dialog.
        if (modelUsable) {
            bool found = false;
            for (const QString& folder : DeepModelFolders())
                found = found || QFile::exists(folder + "/face_recognition_model.bin");
            if (!found)
                QSKIP("the face model was not fetched (npm or the network was missing at configure time)");
        } else {
            QFile manifest(broken.filePath("face_recognition_model-weights_manifest.json"));
            QVERIFY(manifest.open(QIODevice::WriteOnly));
            manifest.write("these bytes are no manifest");
            // Closing writes out the buffered bytes, so the content is on disk before anything
            // looks for the model.
            manifest.close();
            // The variable belongs to the whole process and must be set before the model is looked
            // for; the end of the case removes it again.
            qputenv("VIZARA_MODEL_DIR", QFile::encodeName(broken.path()));
        }
        ReleaseDeepRecogniser();  // the model is looked for again
        CSettingsStore::WriteProfileInt(setting::Recogniser, stored);
        CPanel panel;
        test::CDialogScript script;
        // Copied out of the dialog so that it can be compared after the command returns, in the
        // language the panel uses.
        QString problem;
        script.Then([&](QDialog& dialog) {
            QCOMPARE(dialog.objectName(), command == cmd::RecogniserChoice ? QString("Recogniser") : QString("166"));
            // The choice comes first: it decides whether the network named faces at all.
            QCOMPARE(dialog.layout()->itemAt(0)->widget()->objectName(), QStringLiteral("recogniserGroup"));
            auto* classical = dialog.findChild<QRadioButton*>("1095");
            auto* deep = dialog.findChild<QRadioButton*>("1096");
            QCOMPARE(classical->isChecked(), shown == 0);
            QCOMPARE(deep->isChecked(), shown == 1);
            QCOMPARE(deep->isEnabled(), modelUsable);
            auto* why = dialog.findChild<QLabel*>("1097");
            // isHidden reports the label's own state, whether or not the dialog around it is on
            // screen, which isVisible would not.
            QCOMPARE(why->isHidden(), modelUsable);
            problem = why->text();
            // Clicking goes through the button as a user would, so the group's exclusive choice is
            // exercised too; rows with 0 accept the dialog as it opened.
            if (clicked != 0)
                dialog.findChild<QRadioButton*>(QString::number(clicked))->click();
            dialog.accept();
        });
        QVERIFY(panel.view.OnCmdMsg(command));
        QCOMPARE(script.shown.size(), 1);
        if (!modelUsable) {
            QCOMPARE(problem, DeepRecogniserProblem(panel.view.Settings().Language));
            QVERIFY2(problem.contains("cannot be used"), qPrintable(problem));
        }
        QCOMPARE(CSettingsStore::GetProfileInt(setting::Recogniser, -1), written);
        QCOMPARE(panel.view.Settings().Recogniser, written);
        qunsetenv("VIZARA_MODEL_DIR");
        // Dropped again so that the next case does not inherit a recogniser, or a failure, found
        // with this row's folder.
        ReleaseDeepRecogniser();
    }

    // The titles follow the program's language: the network options keep their name, Neurox, in
    // both; the recogniser's dialog and its group (the same in both dialogs) are translated.
    void recogniserTitlesFollowTheLanguage_data()
    {
        QTest::addColumn<bool>("english");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("group");
        QTest::newRow("Chinese") << false << QString::fromUtf8("识别方法")
                                 << QString::fromUtf8("识别方法（为人脸命名的方法）");
        QTest::newRow("English") << true << "Recogniser" << "Recogniser (the method that names the faces)";
    }
    void recogniserTitlesFollowTheLanguage()
    {
        QFETCH(bool, english);
        QFETCH(QString, title);
        QFETCH(QString, group);
        QString reason;
        // Language.qm is loaded from the current directory, so the work folder has to be prepared
        // first.
        QVERIFY(PrepareWorkFolder(&reason));
        QTranslator translator;
        if (english) {
            QVERIFY(translator.load("Language.qm", QDir::currentPath()));
            QCoreApplication::installTranslator(&translator);
        }
        {
            // The dialogs take their texts while being built, so the translator is installed
            // before this block, and the block ends their life before the translator is removed.
            CRecogniserDlg recogniser(nullptr);
            CNeuroxDlg network(nullptr);
            QCOMPARE(recogniser.windowTitle(), title);
            QCOMPARE(network.windowTitle(), QStringLiteral("Neurox"));
            for (QDialog* dialog : std::initializer_list<QDialog*>{&recogniser, &network})
                QCOMPARE(dialog->findChild<QGroupBox*>("recogniserGroup")->title(), group);
        }
        if (english)
            QCoreApplication::removeTranslator(&translator);
    }

    void cancelChangesNothing_data()
    {
        QTest::addColumn<int>("command");
        // The rows are named by command number, which is what a failure report will show.
        for (int id : {cmd::PhotoOptions, cmd::FaceCount, cmd::PcaEnergy, cmd::NetworkOptions, cmd::RecogniserChoice})
            QTest::addRow("%d", id) << id;
    }
    void cancelChangesNothing()
    {
        QFETCH(int, command);
        CPanel panel;
        // Written before the profile is recorded below, so it is part of the expected state and
        // not counted as a change.
        CSettingsStore::WriteProfileInt(setting::RecordNum, 2);
        const auto before = AllSettings();
        // Reads the panel's fields anew at each call and returns them by value, so the first
        // result stays as it was while the dialog runs.
        const auto copies = [&panel] {
            const CPanelSettings& s = panel.view.Settings();
            return QList<int>{s.PhotoMode, s.PhotoColor, s.PerNum, s.PCAEnergy, s.ImpulseGene, s.StudySpeed, s.Epoch,
                              s.StopGene, s.Cell};
        };
        const QList<int> copiesBefore = copies();
        EngineLog().clear();
        test::CDialogScript script;
        script.Then([](QDialog& dialog) {
            // Every kind of control is disturbed, so that a dialog which stores while being
            // edited, and not on OK, is caught. Sliders go to their maximum, and of the radio
            // buttons in a group the last enabled one stays chosen.
            for (auto* slider : dialog.findChildren<QSlider*>())
                slider->setValue(slider->maximum());
            for (auto* radio : dialog.findChildren<QRadioButton*>())
                radio->click();
            for (auto* box : dialog.findChildren<QCheckBox*>())
                box->click();
            // setText works on a disabled field too, so the folder path is changed even while the
            // storage mode greys it.
            for (auto* edit : dialog.findChildren<QLineEdit*>())
                edit->setText("/elsewhere");
            dialog.reject();
        });
        QVERIFY(panel.view.OnCmdMsg(command));
        QCOMPARE(script.shown.size(), 1);
        QCOMPARE(AllSettings(), before);
        QCOMPARE(copies(), copiesBefore);
        // An empty log means that moving a slider does not reach the libraries either; they hear
        // of a change only after OK.
        QVERIFY(EngineLog().isEmpty());
    }

    // Opens the same dialog three times and then takes a picture. Each opening starts from what
    // the last accepted one stored, so the order of the steps matters.
    void snapshotOptionsAndTheSnapshot()
    {
        CSettingsStore::WriteProfileString(setting::PhotoPath, "/old");
        CPanel panel;
        test::CDialogScript script;
        script.Then([](QDialog& dialog) {
            // 1052 and 1053 are storage modes 0 and 1, 1060 and 1061 the values 0 and 1 of
            // PhotoColor. The path field and its button are enabled only in mode 1.
            auto* edit = dialog.findChild<QLineEdit*>("1055");
            auto* browse = dialog.findChild<QAbstractButton*>("1056");
            QCOMPARE(edit->text(), QStringLiteral("/old"));
            QVERIFY(!edit->isEnabled() && !browse->isEnabled());
            QVERIFY(dialog.findChild<QRadioButton*>("1052")->isChecked());
            QVERIFY(dialog.findChild<QRadioButton*>("1060")->isChecked());
            dialog.findChild<QRadioButton*>("1053")->click();
            QVERIFY(edit->isEnabled() && browse->isEnabled());
            // Typed while mode 1 is chosen, then the mode goes back to 0, which disables the field
            // but must not lose its text.
            edit->setText("/new");
            dialog.findChild<QRadioButton*>("1052")->click();
            QVERIFY(!edit->isEnabled() && !browse->isEnabled());
            dialog.findChild<QRadioButton*>("1061")->click();
            dialog.accept();
        });
        QVERIFY(panel.view.OnCmdMsg(cmd::PhotoOptions));
        // Storage mode 0 stores the typed path all the same.
        QCOMPARE(CSettingsStore::GetProfileInt(setting::PhotoMode), 0);
        QCOMPARE(CSettingsStore::GetProfileInt(setting::PhotoColor), 1);
        QCOMPARE(CSettingsStore::GetProfileString(setting::PhotoPath), QStringLiteral("/new"));

        // Only the mode changes this time; the path /new and PhotoColor 1 come from the first
        // opening and are stored again.
        script.Then([](QDialog& dialog) {
            dialog.findChild<QRadioButton*>("1053")->click();
            dialog.accept();
        });
        QVERIFY(panel.view.OnCmdMsg(cmd::PhotoOptions));
        script.Then([](QDialog& dialog) {  // storage mode 1 opens with the folder enabled
            QVERIFY(dialog.findChild<QLineEdit*>("1055")->isEnabled());
            dialog.reject();
        });
        QVERIFY(panel.view.OnCmdMsg(cmd::PhotoOptions));

        EngineLog().clear();
        QVERIFY(panel.view.OnCmdMsg(cmd::Snapshot));
        // PhotoMode and PhotoColor are both 1 by now and the path is /new, all left by the two
        // accepted openings; the cancelled third one changed nothing.
        QCOMPARE(EngineLog(), QStringList({"Camgrab_SnapStill(/new,1,1)"}));
    }

    void folderBrowser_data()
    {
        QTest::addColumn<QString>("buttonText");
        QTest::addColumn<QString>("picked");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("path");
        QTest::newRow("Chinese, picked") << QStringLiteral("浏览") << "/picked" << QStringLiteral("请选择照片存储目录：")
                                         << "/picked";
        QTest::newRow("English, picked") << "Browse" << "/picked" << "Please select path to save photo:" << "/picked";
        // An empty answer from the picker means it was closed without a choice, and the old folder
        // has to stay.
        QTest::newRow("English, closed without a choice") << "Browse" << "" << "Please select path to save photo:"
                                                          << "/old";
        // The language of the picker's title is taken from the button's caption, and only the
        // exact text "Browse" selects English. The lower case form therefore gets the Chinese
        // title.
        QTest::newRow("other caption") << "browse" << "" << QStringLiteral("请选择照片存储目录：") << "/old";
    }
    void folderBrowser()
    {
        QFETCH(QString, buttonText);
        QFETCH(QString, picked);
        QFETCH(QString, title);
        QFETCH(QString, path);
        QString askedTitle;
        // Stands in for the desktop's folder window, which would wait for a user. It gives the
        // picked folder only when it has an owner window, so a missing owner shows up as an
        // unchanged path.
        SetFolderPicker([&](QWidget* owner, const QString& t, const QString&) {
            askedTitle = t;
            return owner != nullptr ? picked : QString();
        });
        CPhotoEdit dialog(nullptr);
        dialog.folderPath = "/old";
        // The browse button is enabled only in storage mode 1, and click on a disabled button does
        // nothing.
        dialog.modeChoice = 1;
        test::CDialogScript script;
        script.Then([&](QDialog& d) {
            auto* browse = d.findChild<QAbstractButton*>("1056");
            browse->setText(buttonText);
            browse->click();
            d.accept();
        });
        QCOMPARE(dialog.DoModal(), int(QDialog::Accepted));
        // The picker refers to local variables of this function, so it is taken out before they go
        // out of scope.
        SetFolderPicker(nullptr);
        QCOMPARE(askedTitle, title);
        QCOMPARE(dialog.folderPath, path);
    }

    // Every dialog is wide enough for its whole title, in both languages; the details dialog
    // and the language dialog had theirs cut ("Please se…language").
    void everyDialogIsWideEnoughForItsTitle_data()
    {
        QTest::addColumn<bool>("english");
        QTest::newRow("Chinese") << false;
        QTest::newRow("English") << true;
    }
    void everyDialogIsWideEnoughForItsTitle()
    {
        QFETCH(bool, english);
        QString reason;
        QVERIFY(PrepareWorkFolder(&reason));
        QTranslator translator;
        if (english) {
            QVERIFY(translator.load("Language.qm", QDir::currentPath()));
            QCoreApplication::installTranslator(&translator);
        }
        {
            // Built only after the translator is installed, because the titles are set in the
            // constructors; the block destroys the dialogs before the translator is removed.
            CAboutDlg about(nullptr);
            CPhotoEdit photo(nullptr);
            CPerNum faces(nullptr);
            CPCADlg energy(nullptr);
            CNeuroxDlg network(nullptr);
            CRecogniserDlg recogniser(nullptr);
            CAccessDlg notice(nullptr);
            CLanguageDlg language(nullptr);
            CCollectInf details(nullptr);
            CCollectNotice collectNotice(nullptr);
            CCollectPrs collecting(nullptr);
            CTrainPrs training(nullptr);
            // The element type is spelled out because the dialogs are of different classes and no
            // common pointer type could be deduced.
            for (QWidget* dialog : std::initializer_list<QWidget*>{&about, &photo, &faces, &energy, &network, &recogniser,
                                                                   &notice, &language, &details, &collectNotice,
                                                                   &collecting, &training})
                CheckTitleFits(*dialog);
            // Shows that the intended language was really in effect; otherwise the English row
            // could measure the Chinese titles and still pass.
            QVERIFY(details.windowTitle().startsWith(english ? "Please enter the" : QStringLiteral("请输入")));

            // A title set when the dialog opens (a member's details) gets its room too.
            CCollectInf member(nullptr);
            // Set before DoModal, since this title is chosen only when the dialog opens and the
            // constructor's layout cannot have allowed for it.
            member.mode = 1;
            test::CDialogScript script;
            script.Then([](QDialog& dialog) {
                CheckTitleFits(dialog);
                dialog.reject();
            });
            member.DoModal();
            QCOMPARE(script.shown, QStringList({"149"}));

            // A message box with a caption longer than its text.
            QString caption;
            // ShowMessage blocks until the box is closed, so the check is queued first and runs
            // inside the box's own event loop.
            QTimer::singleShot(0, [&] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                QVERIFY(box != nullptr);
                caption = box->windowTitle();
                CheckTitleFits(*box);
                box->button(QMessageBox::Ok)->click();
            });
            ShowMessage("OK.", "A caption much longer than the text of its message", MessageIcon::Information);
            // Compared outside the timer as well: had the queued check not run or not found the
            // box, the caption would still be empty.
            QCOMPARE(caption, QStringLiteral("A caption much longer than the text of its message"));
        }
        if (english)
            QCoreApplication::removeTranslator(&translator);
    }

    // Tab leaves the birthday for the next field (Shift+Tab for the one before) instead of
    // stepping through the date's parts, so a form typed with Tab between the fields puts each
    // value where it belongs; the parts stay reachable with Ctrl+arrows and the arrows.
    void tabMovesFromTheBirthdayToTheNextField()
    {
        CCollectInf dialog(nullptr);
        test::CDialogScript script;
        QStringList visited;
        QDate stepped;
        script.Then([&](QDialog& d) {
            d.show();
            d.activateWindow();
            // The key strokes below go to whichever widget has the focus, and there is none until
            // the window is active.
            QVERIFY(QTest::qWaitForWindowActive(&d));
            auto* birthday = d.findChild<QDateTimeEdit*>("1044");
            // A known start date makes the later steps predictable: typing the year leaves 15 June
            // in place.
            birthday->setDate(QDate(2000, 6, 15));
            // Names the field that has the focus. The date field passes the focus to an inner line
            // edit without a usable name, so the search climbs to the first named parent, here
            // 1044.
            const auto here = [&] {
                QWidget* focus = QApplication::focusWidget();
                while (focus != nullptr && focus->objectName().isEmpty())
                    focus = focus->parentWidget();  // the date field's own line edit
                return focus != nullptr ? focus->objectName() : QString("none");
            };
            const auto key = [](Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
                QTest::keyClick(QApplication::focusWidget(), k, m);
            };
            d.findChild<QLineEdit*>("1042")->setFocus(Qt::TabFocusReason);
            QTest::keyClicks(QApplication::focusWidget(), "Anna");
            key(Qt::Key_Tab);
            visited << here();
            // Only the year is replaced, so 15 June 2000 becomes 15 June 1990.
            QTest::keyClicks(QApplication::focusWidget(), "1990");  // the year, selected on entry
            key(Qt::Key_Tab);
            visited << here();
            QTest::keyClicks(QApplication::focusWidget(), "anna@example.org");
            key(Qt::Key_Tab);
            visited << here();
            QTest::keyClicks(QApplication::focusWidget(), "555 0101");
            // Shift+Tab reaches a widget as Key_Backtab with the Shift modifier, not as Key_Tab,
            // so it is sent in that form.
            key(Qt::Key_Backtab, Qt::ShiftModifier);
            visited << here();
            key(Qt::Key_Backtab, Qt::ShiftModifier);
            visited << here();
            // In the date, entered backwards at the day: Ctrl+Left goes back to the month, Up
            // changes it, the focus stays.
            key(Qt::Key_Left, Qt::ControlModifier);
            key(Qt::Key_Up);
            visited << here();
            // Taken while the focus is still in the field, which shows that the arrow key alone
            // changed the date, before leaving or accepting.
            stepped = birthday->date();
            key(Qt::Key_Backtab, Qt::ShiftModifier);
            visited << here();
            d.accept();
        });
        QCOMPARE(dialog.DoModal(), int(QDialog::Accepted));
        // Forward from the name: birthday, e-mail, phone; then back to e-mail and birthday, where
        // the arrow keys keep the focus, and at last the name again.
        QCOMPARE(visited, QStringList({"1044", "1045", "1046", "1045", "1044", "1044", "1042"}));
        // Up on the month turns June into July, while the typed year and the day stay as they
        // were.
        QCOMPARE(stepped, QDate(1990, 7, 15));
        QCOMPARE(dialog.name, QStringLiteral("Anna"));
        QCOMPARE(dialog.email, QStringLiteral("anna@example.org"));
        QCOMPARE(dialog.phone, QStringLiteral("555 0101"));
        QCOMPARE(dialog.birthday.date(), QDate(1990, 7, 15));
    }

    // Language.qm covers every text of the menu, template 103 and the dialogs; the notice 143
    // and the language dialog stay as they are.
    void englishResourcesCoverEveryText()
    {
        QString reason;
        QVERIFY(PrepareWorkFolder(&reason));
        QTranslator translator;
        QVERIFY(translator.load("Language.qm", QDir::currentPath()));
        // Has to come before the frame and the dialogs are built, since they take their texts on
        // construction or in LoadFrame.
        QCoreApplication::installTranslator(&translator);

        CVideoSurface surface;
        CVizaraDoc doc(&surface);
        CMainFrame frame(&doc, nullptr);
        QVERIFY(frame.LoadFrame());
        QStringList texts = Texts(frame.controlView);
        // Goes through the menu bar's popups and the items directly in them; separators have an
        // empty text and pass the check.
        for (QAction* popup : frame.menuBar()->actions()) {
            texts << popup->text();
            for (QAction* item : popup->menu()->actions())
                texts << item->text();
        }
        CAboutDlg about(nullptr);
        CPhotoEdit photo(nullptr);
        CPerNum faces(nullptr);
        CPCADlg energy(nullptr);
        CNeuroxDlg network(nullptr);
        CRecogniserDlg recogniser(nullptr);
        for (QWidget* dialog : std::initializer_list<QWidget*>{&about, &photo, &faces, &energy, &network, &recogniser})
            texts << Texts(dialog);
        const QString recogniserItem = frame.MenuAction(cmd::RecogniserChoice)->text();
        CAccessDlg notice(nullptr);
        // Kept apart from the other texts because this notice is meant to stay Chinese and would
        // fail the search for Han characters.
        const QStringList noticeTexts = Texts(&notice);
        // Texts already set on the widgets remain, so the buttons read further down are still
        // expected to be in English.
        QCoreApplication::removeTranslator(&translator);

        // This finds texts left in Chinese but would accept an empty or wrong English one, so the
        // comparisons after it fix a few of them exactly.
        for (const QString& text : texts)
            QVERIFY2(!text.contains(kHan), qPrintable(text));
        QCOMPARE(photo.findChild<QAbstractButton*>("1056")->text(), QStringLiteral("Browse"));
        QCOMPARE(recogniserItem, QStringLiteral("&Recogniser..."));
        // The three start buttons are looked up from the frame, though they may sit deeper,
        // because findChild searches all levels.
        QCOMPARE(frame.findChild<QAbstractButton*>("1004")->text(), QStringLiteral("Start Detection"));
        QCOMPARE(frame.findChild<QAbstractButton*>("1005")->text(), QStringLiteral("Start Recognition"));
        QCOMPARE(frame.findChild<QAbstractButton*>("1019")->text(), QStringLiteral("Start Tracking"));
        QVERIFY(noticeTexts.contains(QStringLiteral("数据库连接失败！")));
    }

private:
    // Held by pointer because one test object serves all cases, while the home must be made anew
    // in init and destroyed in cleanup.
    std::unique_ptr<test::CTestHome> home_;
};

VIZARA_TEST_MAIN(CDialogsTest)
#include "Dialogs_test.moc"
