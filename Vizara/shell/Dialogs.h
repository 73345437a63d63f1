// The program's dialogs. Each is a QDialog named after its resource number, with its controls
// named after their control numbers, created on the stack by the command that shows it.
// DoModal runs OnInitDialog and then the modal loop; confirming runs the data exchange that
// copies the controls into the members before the dialog closes.
#pragma once

#include <QDateTime>
#include <QDialog>
#include <QIcon>
#include <QString>

#include <functional>

class QComboBox;
class QDateTimeEdit;
class QProgressBar;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class QBoxLayout;

namespace vizara {

// Icon 128: the application's icon, drawn rather than shipped as a picture.
QIcon AppIcon();

class CDialogBase : public QDialog {
    Q_OBJECT
public:
    CDialogBase(int resourceId, QWidget* parent);
    // A dialog the resources do not number: name is its object name and its texts' context.
    CDialogBase(const char* name, QWidget* parent);
    int DoModal();
    template <typename T>
    T* Item(int id) const
    {
        return findChild<T*>(QString::number(id));
    }

protected:
    virtual void OnInitDialog() { DoDataExchange(false); }
    // save: controls into members (on OK); otherwise members into controls.
    virtual void DoDataExchange(bool) {}
    // Asked on OK before anything is saved; false keeps the dialog open as it is.
    virtual bool OnValidate() { return true; }
    void done(int result) override;
    // Adds the default OK button (and Cancel) of the dialog's resource context.
    void AddButtons(QBoxLayout* layout, bool withCancel);
    const char* context_;
};

// 163: snapshot options.
class CPhotoEdit : public CDialogBase {
    Q_OBJECT
public:
    explicit CPhotoEdit(QWidget* parent);
    int colorChoice = 0;  // radio group 1060 / 1061
    int modeChoice = 0;   // radio group 1052 / 1053
    QString folderPath;   // edit box 1055

protected:
    void DoDataExchange(bool save) override;

private:
    void OnBrowse();
    QLineEdit* folderEdit_;
    QPushButton* browseButton_;
};

// Shared by 164 and 165: one slider whose position plus an offset is the stored value.
class COneSliderDialog : public CDialogBase {
    Q_OBJECT
public:
    int sliderPos = 0;

protected:
    COneSliderDialog(int resourceId, QWidget* parent, const char* group, int labelId, const char* unit,
                     int maximum, const char* settingName, int offset);
    void OnInitDialog() override;
    void DoDataExchange(bool save) override;

private:
    QSlider* slider_;
    QLabel* label_;
    int maximum_;
    const char* settingName_;
    int offset_;
};

// 164: faces detected and recognised at once (PerNum = position + 1).
class CPerNum : public COneSliderDialog {
    Q_OBJECT
public:
    explicit CPerNum(QWidget* parent);
};

// 165: (2D)²PCA energy ratio (PCAEnergy = position + 80).
class CPCADlg : public COneSliderDialog {
    Q_OBJECT
public:
    explicit CPCADlg(QWidget* parent);
};

// 166: the network's parameters.
class CNeuroxDlg : public CDialogBase {
    Q_OBJECT
public:
    explicit CNeuroxDlg(QWidget* parent);
    int cellPos = 0;     // slider 1085: Cell − 1
    int epochPos = 0;    // slider 1078: Epoch − 1
    int impulsePos = 0;  // slider 1065: ImpulseGene − 80
    int stopPos = 0;     // slider 1081: StopGene
    int speedPos = 0;    // slider 1074: StudySpeed − 10
    int rejectStranger = 1;  // check box 1094: RejectStranger
    int recogniser = 0;      // radio buttons 1095 (classical) and 1096 (deep): Recogniser
    // Set before the dialog is shown: without its model the deep choice is greyed and 1097
    // says why and how to get the model.
    bool deepAvailable = true;
    QString deepProblem;

protected:
    void OnInitDialog() override;
    void DoDataExchange(bool save) override;

private:
    void OnHScroll(int sliderId);
};

// The recogniser on its own (Options → Recogniser...): the group that 166 shows first, with the
// radio buttons 1095 (classical) and 1096 (deep) and 1097, why the deep one cannot be chosen.
class CRecogniserDlg : public CDialogBase {
    Q_OBJECT
public:
    explicit CRecogniserDlg(QWidget* parent);
    int recogniser = 0;  // Recogniser
    // As in CNeuroxDlg, set before the dialog is shown.
    bool deepAvailable = true;
    QString deepProblem;

protected:
    void OnInitDialog() override;
    void DoDataExchange(bool save) override;
};

// 100: About.
class CAboutDlg : public CDialogBase {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent);
};

// 143: the database-driver notice, always in the program's own language.
class CAccessDlg : public CDialogBase {
    Q_OBJECT
public:
    explicit CAccessDlg(QWidget* parent);
};

// 145: the language choice at start-up. languageText is the result when confirmed.
class CLanguageDlg : public CDialogBase {
    Q_OBJECT
public:
    explicit CLanguageDlg(QWidget* parent);
    QString languageText = QStringLiteral("Chinese");

protected:
    void DoDataExchange(bool save) override;

private:
    QComboBox* combo_;
};

// 149: a member's details. mode 0 collects a new member; mode 1 shows and changes an
// existing one (caption and OK button then name the change, in the template's language).
class CCollectInf : public CDialogBase {
    Q_OBJECT
public:
    explicit CCollectInf(QWidget* parent);
    int mode = 0;
    QString name;                                      // edit 1042
    QDateTime birthday = QDateTime::currentDateTime();  // date picker 1044
    bool birthdayValid = true;  // false: the stored value was no date (kept unless the user picks one)
    QString email;  // edit 1045
    QString phone;  // edit 1046
    // Asked with the typed name on OK; false (after saying why) keeps the dialog open with
    // everything typed, so that only the name needs mending.
    std::function<bool(const QString& name)> nameAccepted;

protected:
    void OnInitDialog() override;
    void DoDataExchange(bool save) override;
    bool OnValidate() override;

private:
    QDateTimeEdit* birthdayEdit_;
    bool birthdayPicked_ = false;
};

// 147: what to mind before the pictures are taken.
class CCollectNotice : public CDialogBase {
    Q_OBJECT
public:
    explicit CCollectNotice(QWidget* parent);
};

// 148 and 161: modeless progress windows (bar, its number and "%"). The collection's window
// also offers a way out; closing it asks for the same.
class CProgressWindow : public CDialogBase {
    Q_OBJECT
public:
    void SetProgress(int percent);
    int Progress() const;
    // A line under the bar saying why the work does not move on; empty hides it.
    void SetHint(const QString& hint);
    QString Hint() const;

signals:
    void cancelRequested();

protected:
    CProgressWindow(int resourceId, QWidget* parent, const char* caption, int barId, int textId, bool cancellable);
    void reject() override;

private:
    QProgressBar* bar_;
    QLabel* text_;
    QLabel* hint_;
    bool cancellable_;
};

class CCollectPrs : public CProgressWindow {
    Q_OBJECT
public:
    explicit CCollectPrs(QWidget* parent);
};

class CTrainPrs : public CProgressWindow {
    Q_OBJECT
public:
    explicit CTrainPrs(QWidget* parent);
};

// Two digits after a fixed "0." (5 reads "05").
QString TwoDigits(int value);

}  // namespace vizara
