/*
 * Builds the program's dialogs and progress windows in code and moves data between their widgets,
 * their members and the stored settings. Widgets that are needed again carry a number as object
 * name, and Item fetches them by that number, so the ids in constructors, tables and exchange
 * functions must agree. DoModal first lets OnInitDialog load the widgets and then runs the dialog.
 * Acceptance passes through done(), which asks OnValidate and then calls DoDataExchange(true) to
 * copy the widgets into the members. The settings are only read here; after OK the result lies in
 * the dialog's members. Sliders work in positions from 0, and an offset turns a position into the
 * value shown.
 */
#include "Dialogs.h"

#include "Commands.h"
#include "Modal.h"
#include "Settings.h"

#include <DialogTitle.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFormLayout>
#include <QProgressBar>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>

namespace vizara {

namespace {

// Draws on a grid of 32 units and multiplies each coordinate by s, so every size has the same
// proportions. At size 64, s is 2 and the rounded square covers 2 to 62; at size 16, s is 0.5 and
// the green lines are 0.8 pixels wide.
QPixmap DrawAppIcon(int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const double s = size / 32.0;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x1f, 0x5f, 0x9f));
    p.drawRoundedRect(QRectF(1 * s, 1 * s, 30 * s, 30 * s), 6 * s, 6 * s);
    p.setBrush(QColor(0xf3, 0xd9, 0xb1));
    p.drawEllipse(QRectF(8 * s, 5 * s, 16 * s, 21 * s));
    p.setBrush(QColor(0x20, 0x20, 0x20));
    p.drawEllipse(QRectF(11.5 * s, 12 * s, 3 * s, 3 * s));
    p.drawEllipse(QRectF(17.5 * s, 12 * s, 3 * s, 3 * s));
    QPen corner(QColor(0x7f, 0xff, 0x7f), 1.6 * s);
    p.setPen(corner);
    p.setBrush(Qt::NoBrush);
    // Near and far edge of the four corner marks and the length of their arms. At size 32 the
    // corners lie at 4 and 28, and each arm is 5 long and points along the edges towards the next
    // corner.
    const double a = 4 * s, b = 28 * s, l = 5 * s;
    p.drawPolyline(QPolygonF({QPointF(a, a + l), QPointF(a, a), QPointF(a + l, a)}));
    p.drawPolyline(QPolygonF({QPointF(b - l, a), QPointF(b, a), QPointF(b, a + l)}));
    p.drawPolyline(QPolygonF({QPointF(a, b - l), QPointF(a, b), QPointF(a + l, b)}));
    p.drawPolyline(QPolygonF({QPointF(b - l, b), QPointF(b, b), QPointF(b, b - l)}));
    return pixmap;
}

// An id of 0 leaves the label without an object name; that is for fixed texts which no code looks
// up later.
QLabel* Static(const QString& text, QWidget* parent, int id = 0)
{
    auto* label = new QLabel(text, parent);
    if (id != 0)
        label->setObjectName(QString::number(id));
    return label;
}

QLabel* DecorativeIcon(int id, QStyle::StandardPixmap picture, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QString::number(id));
    label->setPixmap(parent->style()->standardIcon(picture).pixmap(32, 32));
    return label;
}

// A date field that Tab leaves like any other field. QDateTimeEdit steps through its own
// parts (year, month, day) on Tab, so a user typing a form and pressing Tab would land the
// e-mail in the month. The parts stay reachable with the cursor keys, Ctrl+arrows and the
// calendar.
class CFormDateEdit : public QDateTimeEdit {
public:
    using QDateTimeEdit::QDateTimeEdit;

protected:
    // Ctrl+Left and Ctrl+Right step through the parts, as Tab did before.
    void keyPressEvent(QKeyEvent* event) override
    {
        // QDateTimeEdit steps to its next part by calling the virtual focusNextPrevChild, for
        // Ctrl+arrow just as for Tab. The flag tells the override below which of the two it is
        // serving.
        const bool stepping = (event->modifiers() & Qt::ControlModifier) &&
                              (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right);
        steppingParts_ = stepping;
        QDateTimeEdit::keyPressEvent(event);
        // Cleared as soon as the key is handled; left set, it would make the next Tab step through
        // the date again instead of leaving the field.
        steppingParts_ = false;
    }
    bool focusNextPrevChild(bool next) override
    {
        // Naming QWidget's version skips the one in QDateTimeEdit, which would move between year,
        // month and day; the focus goes to the next widget of the form.
        return steppingParts_ ? QDateTimeEdit::focusNextPrevChild(next) : QWidget::focusNextPrevChild(next);
    }

private:
    bool steppingParts_ = false;
};

// Makes a slider that moves by whole positions, with the id as its object name. The range is left
// to OnInitDialog, which has to set it before the value because QSlider clamps a value to the
// range in force.
QSlider* Slider(int id, QWidget* parent)
{
    auto* slider = new QSlider(Qt::Horizontal, parent);
    slider->setObjectName(QString::number(id));
    slider->setTickPosition(QSlider::TicksBothSides);
    slider->setTickInterval(1);
    slider->setSingleStep(1);
    slider->setPageStep(1);
    slider->setMinimumWidth(220);
    return slider;
}

}  // namespace

// Each size is drawn by itself rather than scaled from a larger picture, so that edges and thin
// lines suit the pixel grid of small icons.
QIcon AppIcon()
{
    QIcon icon;
    for (int size : {16, 32, 48, 64})
        icon.addPixmap(DrawAppIcon(size));
    return icon;
}

// Pads with a zero on the left: 5 becomes "05", which after a fixed "0." reads 0.05 and not 0.5.
// Numbers of three digits are not cut.
QString TwoDigits(int value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

// ---- CDialogBase --------------------------------------------------------------------------

namespace {
// Gives the translation context for a dialog number. Numbers without an entry, such as 143 and
// 145, get an empty context; those two dialogs show fixed texts and do not call Res. A new dialog
// with translated texts needs its case here.
const char* ContextOf(int resourceId)
{
    switch (resourceId) {
    case 100: return "Dialog100";
    case 147: return "Dialog147";
    case 148: return "Dialog148";
    case 149: return "Dialog149";
    case 161: return "Dialog161";
    case 163: return "Dialog163";
    case 164: return "Dialog164";
    case 165: return "Dialog165";
    case 166: return "Dialog166";
    default: return "";
    }
}
}  // namespace

CDialogBase::CDialogBase(int resourceId, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      context_(ContextOf(resourceId))
{
    setObjectName(QString::number(resourceId));
    // The user's input stays in members of the dialog object, so closing the window must not
    // delete the object before they are read.
    setAttribute(Qt::WA_DeleteOnClose, false);
    KeepTitleWhole(*this);
}

// For a dialog that has a name instead of a number. The name serves as object name and as
// translation context, and later Res calls use it again, so pass a string that lives as long as
// the dialog, such as a literal.
CDialogBase::CDialogBase(const char* name, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      context_(name)
{
    setObjectName(QString::fromLatin1(name));
    setAttribute(Qt::WA_DeleteOnClose, false);
    KeepTitleWhole(*this);
}

// OnInitDialog is called here and not in the constructor: a virtual call from the base constructor
// would not reach the derived class, and members such as mode or deepAvailable can be set between
// construction and this call.
int CDialogBase::DoModal()
{
    OnInitDialog();
    return RunModal(*this);
}

// QDialog's accept() and reject() both end here. If OnValidate refuses, the return comes before
// QDialog::done, so the dialog stays open with the input as typed. Rejecting skips both the
// validation and the copying.
void CDialogBase::done(int result)
{
    if (result == QDialog::Accepted && !OnValidate())
        return;
    if (result == QDialog::Accepted)
        DoDataExchange(true);
    QDialog::done(result);
}

// Adds the OK button and, if asked, Cancel, wired to accept() and reject() and so to done(). The
// texts come from the dialog's own context. The object name IDOK matters: CCollectInf finds the
// button by it to change its text. Without Cancel the dialog can still be rejected with Escape or
// the title bar's close button.
void CDialogBase::AddButtons(QBoxLayout* layout, bool withCancel)
{
    auto* box = new QDialogButtonBox(this);
    auto* ok = box->addButton(Res(context_, "确定"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("IDOK"));
    ok->setDefault(true);
    if (withCancel) {
        auto* cancel = box->addButton(Res(context_, "取消"), QDialogButtonBox::RejectRole);
        cancel->setObjectName(QStringLiteral("IDCANCEL"));
    }
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(box);
}

// ---- 163 ----------------------------------------------------------------------------------

CPhotoEdit::CPhotoEdit(QWidget* parent) : CDialogBase(163, parent), folderPath(DefaultPhotoFolder())
{
    setWindowTitle(Res(context_, "截图属性"));
    auto* layout = new QVBoxLayout(this);

    auto* storage = new QGroupBox(Res(context_, "图片存储方式"), this);
    auto* storageGrid = new QGridLayout(storage);
    // Radio buttons exclude each other among children of the same parent. Giving each pair its own
    // group box as parent keeps the choice of storage independent of the choice of colour.
    auto* mode0 = new QRadioButton(Res(context_, "截图后选择图片存储目录"), storage);
    mode0->setObjectName(QStringLiteral("1052"));
    auto* mode1 = new QRadioButton(Res(context_, "选择图片存储目录(图片名按升序)"), storage);
    mode1->setObjectName(QStringLiteral("1053"));
    folderEdit_ = new QLineEdit(storage);
    folderEdit_->setObjectName(QStringLiteral("1055"));
    folderEdit_->setMinimumWidth(260);
    folderEdit_->setEnabled(false);
    browseButton_ = new QPushButton(Res(context_, "浏览"), storage);
    browseButton_->setObjectName(QStringLiteral("1056"));
    browseButton_->setEnabled(false);
    storageGrid->addWidget(DecorativeIcon(160, QStyle::SP_DialogSaveButton, this), 0, 0);
    storageGrid->addWidget(mode0, 0, 1, 1, 2);
    storageGrid->addWidget(DecorativeIcon(154, QStyle::SP_DirIcon, this), 1, 0);
    storageGrid->addWidget(mode1, 1, 1, 1, 2);
    storageGrid->addWidget(folderEdit_, 2, 1);
    storageGrid->addWidget(browseButton_, 2, 2);
    layout->addWidget(storage);

    auto* colour = new QGroupBox(Res(context_, "图片颜色"), this);
    auto* colourGrid = new QGridLayout(colour);
    auto* colour0 = new QRadioButton(Res(context_, "彩色图片"), colour);
    colour0->setObjectName(QStringLiteral("1060"));
    auto* colour1 = new QRadioButton(Res(context_, "灰度图片"), colour);
    colour1->setObjectName(QStringLiteral("1061"));
    colourGrid->addWidget(DecorativeIcon(159, QStyle::SP_DesktopIcon, this), 0, 0);
    colourGrid->addWidget(colour0, 0, 1);
    colourGrid->addWidget(DecorativeIcon(153, QStyle::SP_FileDialogDetailedView, this), 0, 2);
    colourGrid->addWidget(colour1, 0, 3);
    colourGrid->addWidget(DecorativeIcon(152, QStyle::SP_FileDialogContentsView, this), 0, 4);
    layout->addWidget(colour);
    AddButtons(layout, true);

    // The folder field and its button are usable only in the mode that saves to a folder chosen
    // beforehand. These handlers listen to clicked, which is emitted when the user clicks but not
    // when code calls setChecked.
    connect(mode0, &QRadioButton::clicked, this, [this] {
        folderEdit_->setEnabled(false);
        browseButton_->setEnabled(false);
    });
    connect(mode1, &QRadioButton::clicked, this, [this] {
        folderEdit_->setEnabled(true);
        browseButton_->setEnabled(true);
    });
    connect(browseButton_, &QPushButton::clicked, this, &CPhotoEdit::OnBrowse);
}

// Buttons 1061 and 1053 stand for the value 1 of their pair; when the widgets are loaded, any
// other value selects the first button, 1060 or 1052. On saving, the folder text is taken even
// while its field is disabled, so switching the mode does not lose the path.
void CPhotoEdit::DoDataExchange(bool save)
{
    auto* colour1 = Item<QRadioButton>(1061);
    auto* mode1 = Item<QRadioButton>(1053);
    if (save) {
        folderPath = folderEdit_->text();
        colorChoice = colour1->isChecked() ? 1 : 0;
        modeChoice = mode1->isChecked() ? 1 : 0;
    } else {
        folderEdit_->setText(folderPath);
        (colorChoice == 1 ? colour1 : Item<QRadioButton>(1060))->setChecked(true);
        (modeChoice == 1 ? mode1 : Item<QRadioButton>(1052))->setChecked(true);
    }
    // setChecked above emits no clicked signal, so the constructor's handler has not run; without
    // this step a stored mode 1 would show its folder row greyed out.
    if (modeChoice == 1) {
        folderEdit_->setEnabled(true);
        browseButton_->setEnabled(true);
    }
}

void CPhotoEdit::OnBrowse()
{
    // The English interface names its button "Browse"; its folder browser speaks English too.
    const QString title = browseButton_->text() == QLatin1String("Browse")
                              ? QStringLiteral("Please select path to save photo:")
                              : QStringLiteral("请选择照片存储目录：");
    // The browser starts from the text now in the field, which may be newer than folderPath. An
    // empty answer means that no folder was chosen and leaves both as they are.
    const QString chosen = PickFolder(this, title, folderEdit_->text());
    if (!chosen.isEmpty()) {
        folderEdit_->setText(chosen);
        folderPath = chosen;
    }
}

// ---- 164, 165 -----------------------------------------------------------------------------

COneSliderDialog::COneSliderDialog(int resourceId, QWidget* parent, const char* group, int labelId,
                                   const char* unit, int maximum, const char* settingName, int offset)
    : CDialogBase(resourceId, parent), maximum_(maximum), settingName_(settingName), offset_(offset)
{
    // The slider runs from 0 to maximum, and the number shown and stored is position + offset.
    // That lets one class serve ranges that do not begin at 0; maximum is the greatest position,
    // not the greatest value.
    auto* layout = new QVBoxLayout(this);
    auto* box = new QGroupBox(Res(context_, group), this);
    auto* row = new QHBoxLayout(box);
    if (resourceId == 164)
        row->addWidget(DecorativeIcon(157, QStyle::SP_FileDialogInfoView, this));
    slider_ = Slider(1065, box);
    label_ = Static(QString(), box, labelId);
    label_->setMinimumWidth(28);
    label_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(slider_, 1);
    row->addWidget(label_);
    row->addWidget(Static(Res(context_, unit), box));
    layout->addWidget(box);
    AddButtons(layout, true);
}

void COneSliderDialog::OnInitDialog()
{
    CDialogBase::OnInitDialog();
    // Range first, value second: a new QSlider ends at 99 and would hold back a larger position,
    // and the range set here is what clamps a position out of bounds.
    slider_->setRange(0, maximum_);
    // The store keeps the value within its range (or 0 when absent), so the difference fits.
    sliderPos = CSettingsStore::GetProfileInt(settingName_) - offset_;
    slider_->setValue(sliderPos);  // an absent value's position is clamped by the slider
    // Written by hand because the handler that updates the label is connected only afterwards, and
    // because setValue emits nothing when the position does not change.
    label_->setText(QString::number(sliderPos + offset_));
    // Keeps member and label in step while the user drags. sliderPos holds the position, so
    // whoever wants the value has to add the offset.
    connect(slider_, &QSlider::valueChanged, this, [this](int position) {
        sliderPos = position;
        label_->setText(QString::number(sliderPos + offset_));
    });
}

// Saving reads the slider and not the member's old content. With an absent PerNum, sliderPos
// starts at 0 - 1 = -1 while the slider stands at 0; this brings the member back into the slider's
// range.
void COneSliderDialog::DoDataExchange(bool save)
{
    if (save)
        sliderPos = slider_->value();
    else
        slider_->setValue(sliderPos);
}

// Positions 0 to 2 with offset 1 stand for 1 to 3 faces; a stored 3 puts the slider at position 2.
CPerNum::CPerNum(QWidget* parent)
    : COneSliderDialog(164, parent, "同时检测识别的人脸数", 1066, "人", 2, setting::PerNum, 1)
{
    setWindowTitle(Res(context_, "人脸数"));
}

// Positions 0 to 20 with offset 80 stand for 80 to 100 percent; a stored 95 puts the slider at
// position 15.
CPCADlg::CPCADlg(QWidget* parent)
    : COneSliderDialog(165, parent, "(2D*2D)PCA降维的能量保留比", 1069, "%", 20, setting::PCAEnergy, 80)
{
    setWindowTitle(Res(context_, "(2D*2D)PCA"));
}

// ---- 166 ----------------------------------------------------------------------------------

namespace {

// One row ties a slider's id to the id of the label beside it and says how a position becomes a
// value: value = position + offset, so the values run from offset to offset + maximum.
struct CNetworkSlider {
    int slider;
    int label;
    int maximum;
    int offset;
    bool twoDigits;  // shown after a fixed "0."
};
// The settings are whole numbers, also where the dialog shows a fraction. Slider 1065 covers 80 to
// 99, read as 0.80 to 0.99, and a stored 85 is position 5; slider 1078 covers 1 to 100 and slider
// 1085 covers 1 to 10.
const CNetworkSlider kNetworkSliders[] = {
    {1065, 1072, 19, 80, true},   // ImpulseGene
    {1074, 1076, 20, 10, true},   // StudySpeed
    {1078, 1079, 99, 1, false},   // Epoch
    {1081, 1083, 60, 0, true},    // StopGene
    {1085, 1088, 9, 1, false},    // Cell
};

// Finds the row by slider id. An id that is not in the table yields the first row instead of an
// error, so callers must pass only ids listed above; otherwise they would change label 1072.
const CNetworkSlider& NetworkSlider(int id)
{
    for (const auto& s : kNetworkSliders)
        if (s.slider == id)
            return s;
    return kNetworkSliders[0];
}

QString NetworkLabel(const CNetworkSlider& s, int value)
{
    return s.twoDigits ? TwoDigits(value) : QString::number(value);
}

// The choice of recogniser, the same group in 166 and in its own dialog; its texts have a
// context of their own so that both show the same words.
const char* const kRecogniserContext = "Recogniser";

// Creates the widgets only; ShowRecogniserChoice fills them and ExchangeRecogniser reads them, in
// either dialog, through the ids 1095, 1096 and 1097. Both radio buttons have the group box as
// parent, which makes them exclude each other.
void AddRecogniserGroup(QBoxLayout* layout, QWidget* parent)
{
    auto* method = new QGroupBox(Res(kRecogniserContext, "识别方法（为人脸命名的方法）"), parent);
    method->setObjectName(QStringLiteral("recogniserGroup"));
    auto* choices = new QVBoxLayout(method);
    auto* classical = new QRadioButton(Res(kRecogniserContext, "经典：(2D)²PCA 与神经网络 (需要训练)"), method);
    classical->setObjectName(QStringLiteral("1095"));
    auto* deep = new QRadioButton(Res(kRecogniserContext, "深度人脸特征网络 (采集后立即生效，无需训练)"), method);
    deep->setObjectName(QStringLiteral("1096"));
    auto* problem = Static(QString(), method, 1097);
    problem->setWordWrap(true);
    choices->addWidget(classical);
    choices->addWidget(deep);
    choices->addWidget(problem);
    layout->addWidget(method);
}

// Opening: the stored choice, which reads classical while the deep one has no model.
int ShowRecogniserChoice(CDialogBase& dialog, bool deepAvailable, const QString& deepProblem)
{
    // Without the deep model the result is 0 whatever the store holds, and the dialog keeps it as
    // its recogniser. Since 1096 is then disabled too, pressing OK also yields 0.
    const int recogniser = deepAvailable ? CSettingsStore::GetProfileInt(setting::Recogniser) : 0;
    dialog.Item<QRadioButton>(1095)->setChecked(recogniser == 0);
    dialog.Item<QRadioButton>(1096)->setChecked(recogniser == 1);
    dialog.Item<QRadioButton>(1096)->setEnabled(deepAvailable);
    dialog.Item<QLabel>(1097)->setText(deepProblem);
    // The reason is shown only if the deep choice is unavailable and there is a text for it; a
    // hidden label takes no room in the layout.
    dialog.Item<QLabel>(1097)->setVisible(!deepAvailable && !deepProblem.isEmpty());
    return recogniser;
}

// Copies the choice between the buttons and the dialog's member. On saving it is enough to ask
// 1096: the buttons exclude each other, so when it is not checked the answer is the classical
// method, 0.
void ExchangeRecogniser(CDialogBase& dialog, bool save, int* recogniser)
{
    if (save) {
        *recogniser = dialog.Item<QRadioButton>(1096)->isChecked() ? 1 : 0;
    } else {
        dialog.Item<QRadioButton>(1095)->setChecked(*recogniser == 0);
        dialog.Item<QRadioButton>(1096)->setChecked(*recogniser == 1);
    }
}

}  // namespace

CNeuroxDlg::CNeuroxDlg(QWidget* parent) : CDialogBase(166, parent)
{
    setWindowTitle(Res(context_, "Neurox"));
    auto* layout = new QVBoxLayout(this);
    // First: it decides whether the network below names faces at all.
    AddRecogniserGroup(layout, this);
    // Builds one titled row of slider and label; OnInitDialog supplies range, position and text.
    // fixedZero has to agree with twoDigits in the slider's table row: with the "0." but without
    // two digits, a value of 5 would read 0.5 instead of 0.05.
    auto addGroup = [&](const char* title, int sliderId, int labelId, bool fixedZero) {
        auto* box = new QGroupBox(Res(context_, title), this);
        auto* row = new QHBoxLayout(box);
        row->addWidget(Slider(sliderId, box), 1);
        // "0." and the two digits read as one number.
        auto* value = new QHBoxLayout;
        value->setSpacing(0);
        if (fixedZero)
            value->addWidget(Static(QStringLiteral("0."), box));
        auto* label = Static(QString(), box, labelId);
        label->setMinimumWidth(fixedZero ? 18 : 28);
        value->addWidget(label);
        row->addLayout(value);
        if (!fixedZero)
            row->addSpacing(12);
        layout->addWidget(box);
        return box;
    };
    addGroup("冲量因子", 1065, 1072, true);
    addGroup("学习速率", 1074, 1076, true);
    addGroup("训练最大回合数", 1078, 1079, false);
    addGroup("训练终止因子", 1081, 1083, true);

    // The number of hidden units is shown as a sum: label 1086 holds the part worked out from the
    // layer sizes, label 1088 the part the user adds with slider 1085.
    auto* hidden = new QGroupBox(Res(context_, "隐含层单元数"), this);
    auto* grid = new QGridLayout(hidden);
    grid->addWidget(Slider(1085, hidden), 0, 0);
    auto* root = Static(QString(), hidden, 1086);
    root->setMinimumWidth(28);
    root->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(root, 0, 1);
    grid->addWidget(Static(QStringLiteral("+"), hidden), 0, 2);
    auto* cell = Static(QString(), hidden, 1088);
    cell->setMinimumWidth(28);
    grid->addWidget(cell, 0, 3);
    auto* counts = new QHBoxLayout;
    counts->addWidget(Static(Res(context_, "当前输入层单元数:"), hidden));
    counts->addWidget(Static(QString(), hidden, 1090));
    counts->addSpacing(16);
    counts->addWidget(Static(Res(context_, "当前输出层单元数:"), hidden));
    counts->addWidget(Static(QString(), hidden, 1092));
    counts->addStretch(1);
    grid->addLayout(counts, 1, 0, 1, 4);
    layout->addWidget(hidden);
    auto* reject = new QCheckBox(Res(context_, "拒绝陌生人 (不够相似的人脸显示为“陌生人”)"), this);
    reject->setObjectName(QStringLiteral("1094"));
    layout->addWidget(reject);
    AddButtons(layout, true);
}

// Loads the widgets from the settings. deepAvailable and deepProblem are not read from the store,
// so they must be set before DoModal; they decide whether the deep recogniser can be chosen.
void CNeuroxDlg::OnInitDialog()
{
    CDialogBase::OnInitDialog();
    using S = CSettingsStore;
    // Takes the stored value, not a position: for slider 1074, a value of 15 gives position 15 -
    // 10 = 5 and the label "15", which reads 0.15 after the fixed "0.".
    auto init = [this](int sliderId, int value) {
        const CNetworkSlider& s = NetworkSlider(sliderId);
        auto* slider = Item<QSlider>(sliderId);
        slider->setRange(0, s.maximum);
        slider->setValue(value - s.offset);
        Item<QLabel>(s.label)->setText(NetworkLabel(s, value));
    };
    init(1065, S::GetProfileInt(setting::ImpulseGene));
    init(1074, S::GetProfileInt(setting::StudySpeed));
    init(1078, S::GetProfileInt(setting::Epoch));
    init(1081, S::GetProfileInt(setting::StopGene));
    rejectStranger = S::GetProfileInt(setting::RejectStranger, 1);
    Item<QCheckBox>(1094)->setChecked(rejectStranger != 0);
    recogniser = ShowRecogniserChoice(*this, deepAvailable, deepProblem);

    // The store keeps both dimensions within 0 ... 64, so the product fits; the member count
    // may be anything up to INT_MAX, so the sum is formed in double.
    const int inputs = S::GetProfileInt(setting::DimentionR) * S::GetProfileInt(setting::DimentionC);
    const int outputs = S::GetProfileInt(setting::RecordNum);
    Item<QLabel>(1090)->setText(QString::number(inputs));
    Item<QLabel>(1092)->setText(QString::number(outputs));
    auto* cellSlider = Item<QSlider>(1085);
    // The root part has a meaning only when both layer sizes are known. If either is 0, the slider
    // is disabled and both parts of the sum show N.
    if (inputs != 0 && outputs != 0) {
        cellSlider->setEnabled(true);
        const double units = static_cast<double>(inputs) + static_cast<double>(outputs);
        // The cast drops the fraction: 8 x 8 = 64 inputs and 5 outputs make 69, whose root is
        // about 8.3, and the label shows 8.
        Item<QLabel>(1086)->setText(QString::number(static_cast<int>(std::sqrt(units))));
        init(1085, S::GetProfileInt(setting::Cell));
    } else {
        cellSlider->setEnabled(false);
        Item<QLabel>(1086)->setText(QStringLiteral("N"));
        Item<QLabel>(1088)->setText(QStringLiteral("N"));
    }
    // Connected last, so that the starting positions set above do not run OnHScroll. The id is
    // captured by value because the handler outlives the loop variable.
    for (const auto& s : kNetworkSliders) {
        const int id = s.slider;
        connect(Item<QSlider>(id), &QSlider::valueChanged, this, [this, id] { OnHScroll(id); });
    }
}

// Records the moved slider's position in its member and shows the matching value, position plus
// offset, in its label. An unknown id returns before the table is consulted, since NetworkSlider
// would answer with the first row and the wrong label would change.
void CNeuroxDlg::OnHScroll(int sliderId)
{
    const int position = Item<QSlider>(sliderId)->value();
    switch (sliderId) {
    case 1065: impulsePos = position; break;
    case 1074: speedPos = position; break;
    case 1078: epochPos = position; break;
    case 1081: stopPos = position; break;
    case 1085: cellPos = position; break;
    default: return;
    }
    const CNetworkSlider& s = NetworkSlider(sliderId);
    Item<QLabel>(s.label)->setText(NetworkLabel(s, position + s.offset));
}

// On saving, all five sliders are read again, because OnHScroll has recorded only those the user
// moved. The members receive positions without the offset: an Epoch of 50 is kept as epochPos 49.
void CNeuroxDlg::DoDataExchange(bool save)
{
    const std::pair<int, int*> members[] = {
        {1085, &cellPos}, {1078, &epochPos}, {1065, &impulsePos}, {1081, &stopPos}, {1074, &speedPos}};
    for (const auto& [id, member] : members) {
        if (save)
            *member = Item<QSlider>(id)->value();
        else
            Item<QSlider>(id)->setValue(*member);
    }
    if (save)
        rejectStranger = Item<QCheckBox>(1094)->isChecked() ? 1 : 0;
    else
        Item<QCheckBox>(1094)->setChecked(rejectStranger != 0);
    ExchangeRecogniser(*this, save, &recogniser);
}

// ---- the recogniser on its own ------------------------------------------------------------

CRecogniserDlg::CRecogniserDlg(QWidget* parent) : CDialogBase(kRecogniserContext, parent)
{
    // context_ is kRecogniserContext here, so the title and the buttons are looked up in the same
    // translation context as the texts of the group.
    setWindowTitle(Res(context_, "识别方法"));
    auto* layout = new QVBoxLayout(this);
    AddRecogniserGroup(layout, this);
    AddButtons(layout, true);
}

// As in CNeuroxDlg, deepAvailable and deepProblem have to be set before DoModal, which calls this.
void CRecogniserDlg::OnInitDialog()
{
    CDialogBase::OnInitDialog();
    recogniser = ShowRecogniserChoice(*this, deepAvailable, deepProblem);
}

void CRecogniserDlg::DoDataExchange(bool save) { ExchangeRecogniser(*this, save, &recogniser); }

// ---- 100 ----------------------------------------------------------------------------------

CAboutDlg::CAboutDlg(QWidget* parent) : CDialogBase(100, parent)
{
    setWindowTitle(Res(context_, "关于 Vizara"));
    auto* layout = new QVBoxLayout(this);
    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("128"));
    icon->setPixmap(AppIcon().pixmap(32, 32));
    layout->addWidget(icon, 0, Qt::AlignLeft);
    layout->addWidget(Static(Res(context_, "Vizara v4.3 - 基于视频的人脸识别系统"), this));
    layout->addWidget(Static(Res(context_, "作者：Heronworks 视觉组"), this));
    layout->addWidget(Static(Res(context_, "Heronworks 工作室"), this));
    layout->addWidget(Static(Res(context_, "版权所有 (C) Heronworks。保留所有权利。"), this));
    AddButtons(layout, false);
    // The window takes exactly the size its layout asks for and cannot be resized, so longer
    // translated texts widen it by themselves.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

// ---- 143 ----------------------------------------------------------------------------------

CAccessDlg::CAccessDlg(QWidget* parent) : CDialogBase(143, parent)
{
    // A caption without a system menu: the notice is closed by its button only.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowTitle(QStringLiteral("数据库连接失败！"));
    auto* layout = new QVBoxLayout(this);
    auto* text = Static(QStringLiteral("           如果没有安装 ACCESS 2007 , 请点击下列地址下载 ACCESS 2007 的驱动并安装。"), this);
    text->setWordWrap(true);
    text->setMinimumWidth(360);
    layout->addWidget(text);
    const QString address = CLinks::DriverDownload();
    // The address is escaped because it stands inside an HTML attribute, where a quote or an
    // ampersand would otherwise be read as markup. Id 1028 belongs to the link label.
    auto* link = Static(QStringLiteral("<a href=\"%1\">下载 Access 2007 的驱动程序</a>").arg(address.toHtmlEscaped()),
                        this, 1028);
    link->setTextFormat(Qt::RichText);
    link->setToolTip(address);
    link->setCursor(Qt::PointingHandCursor);
    link->setAlignment(Qt::AlignHCenter);
    // The label does not open links itself; it emits linkActivated, and the address then goes
    // through OpenDesktopUrl. The result is not used, but the tooltip shows the address, so it can
    // be read when nothing opens.
    connect(link, &QLabel::linkActivated, this, [](const QString& url) { OpenDesktopUrl(QUrl(url)); });
    layout->addWidget(link);
    // The button is made here and not by AddButtons, which would translate its text in a context
    // that dialog 143 does not have.
    auto* box = new QDialogButtonBox(this);
    auto* ok = box->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("IDOK"));
    ok->setDefault(true);
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(box);
}

// ---- 145 ----------------------------------------------------------------------------------

CLanguageDlg::CLanguageDlg(QWidget* parent) : CDialogBase(145, parent)
{
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowTitle(QStringLiteral("Please select language"));
    auto* layout = new QVBoxLayout(this);
    combo_ = new QComboBox(this);
    combo_->setObjectName(QStringLiteral("1029"));
    // The user may type as well as pick. NoInsert keeps typed text out of the list, but it is
    // still the current text, so languageText can hold something that is neither of the two items.
    combo_->setEditable(true);
    combo_->setInsertPolicy(QComboBox::NoInsert);
    combo_->addItems({QStringLiteral("Chinese (简体中文)"), QStringLiteral("English")});
    combo_->model()->sort(0);
    combo_->setMinimumWidth(220);
    layout->addWidget(combo_);
    auto* box = new QDialogButtonBox(this);
    auto* ok = box->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("IDOK"));
    ok->setDefault(true);
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(box);
}

// Saving returns the text, not an index, so the result does not depend on the sorted order of the
// list. Loading ignores case, so "eng" selects English; an empty text matches the first item, and
// a text that matches nothing leaves the selection alone.
void CLanguageDlg::DoDataExchange(bool save)
{
    if (save) {
        languageText = combo_->currentText();
        return;
    }
    // The first item that begins with the text, as a list box selects by prefix.
    for (int i = 0; i < combo_->count(); ++i) {
        if (combo_->itemText(i).startsWith(languageText, Qt::CaseInsensitive)) {
            combo_->setCurrentIndex(i);
            return;
        }
    }
}

// ---- 149 ----------------------------------------------------------------------------------

CCollectInf::CCollectInf(QWidget* parent) : CDialogBase(149, parent)
{
    setWindowTitle(Res(context_, "请输入所采集的人脸信息"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout();
    auto edit = [this](int id) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QString::number(id));
        e->setMinimumWidth(220);
        return e;
    };
    form->addRow(Res(context_, "姓名:"), edit(1042));
    birthdayEdit_ = new CFormDateEdit(this);
    birthdayEdit_->setObjectName(QStringLiteral("1044"));
    birthdayEdit_->setCalendarPopup(true);
    birthdayEdit_->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    // QDateTimeEdit begins at a date in 1752 by default and would move an earlier one up to it;
    // the lower bound lets older stored dates appear unchanged, back to the year 100.
    birthdayEdit_->setMinimumDate(QDate(100, 1, 1));
    // The signal comes for changes made by code as well as by the user, so the flag means a choice
    // by the user only after OnInitDialog has cleared it.
    connect(birthdayEdit_, &QDateTimeEdit::dateTimeChanged, this, [this] { birthdayPicked_ = true; });
    form->addRow(Res(context_, "生日:"), birthdayEdit_);
    form->addRow(Res(context_, "E-mail:"), edit(1045));
    form->addRow(Res(context_, "手机:"), edit(1046));
    layout->addLayout(form);
    AddButtons(layout, true);
}

void CCollectInf::OnInitDialog()
{
    CDialogBase::OnInitDialog();
    // Clears what filling the field may have set before this point. DoDataExchange relies on it to
    // tell an untouched date from a chosen one.
    birthdayPicked_ = false;
    // Mode 1 shows the dialog for changing a member's details, with its own caption and OK text;
    // in other modes the texts from the constructor stay.
    if (mode != 1)
        return;
    // The template says which language it is in: only the Chinese one has the Chinese caption.
    const bool chinese = windowTitle() == QStringLiteral("请输入所采集的人脸信息");
    setWindowTitle(chinese ? QStringLiteral("成员信息") : QStringLiteral("Information"));
    if (auto* ok = findChild<QPushButton*>(QStringLiteral("IDOK")))
        ok->setText(chinese ? QStringLiteral("修改并关闭") : QStringLiteral("Modify and Close"));
}

void CCollectInf::DoDataExchange(bool save)
{
    auto* nameEdit = Item<QLineEdit>(1042);
    auto* emailEdit = Item<QLineEdit>(1045);
    auto* phoneEdit = Item<QLineEdit>(1046);
    if (save) {
        // Blanks around a name are no part of it: " Bob " is Bob, who may exist already.
        name = nameEdit->text().trimmed();
        email = emailEdit->text();
        phone = phoneEdit->text();
        // An unreadable stored date stays as it was unless the user chose a date.
        if (birthdayValid || birthdayPicked_) {
            birthday = birthdayEdit_->dateTime();
            birthdayValid = true;
        }
        return;
    }
    nameEdit->setText(name);
    emailEdit->setText(email);
    phoneEdit->setText(phone);
    // A birthday that cannot be used is shown as the present moment, but birthdayValid stays
    // false. If the user presses OK without touching the field, the saving branch therefore leaves
    // birthday as it was instead of storing today.
    birthdayEdit_->setDateTime(birthdayValid && birthday.isValid() ? birthday : QDateTime::currentDateTime());
}

// nameAccepted is an optional check supplied from outside; without one, any name passes, even an
// empty one. It gets the trimmed name, the same form that DoDataExchange saves, so " Bob " is
// checked as Bob. A refusal makes done() keep the dialog open.
bool CCollectInf::OnValidate()
{
    return !nameAccepted || nameAccepted(Item<QLineEdit>(1042)->text().trimmed());
}

// ---- 147 ----------------------------------------------------------------------------------

CCollectNotice::CCollectNotice(QWidget* parent) : CDialogBase(147, parent)
{
    setWindowTitle(Res(context_, "采集人脸时需注意......"));
    auto* layout = new QVBoxLayout(this);
    auto* text = Static(Res(context_, "          请确保采集时屏幕上只显示被采集人。被采集人需正面面向摄像头，人脸光照尽可能均匀。"), this);
    text->setWordWrap(true);
    text->setMinimumWidth(320);
    layout->addWidget(text);
    AddButtons(layout, false);
}

// ---- 148, 161 -----------------------------------------------------------------------------

CProgressWindow::CProgressWindow(int resourceId, QWidget* parent, const char* caption, int barId, int textId,
                                 bool cancellable)
    : CDialogBase(resourceId, parent), cancellable_(cancellable)
{
    setWindowTitle(Res(context_, caption));
    if (!cancellable)  // nothing to stop: no close button either
        setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout();
    bar_ = new QProgressBar(this);
    bar_->setObjectName(QString::number(barId));
    bar_->setRange(0, 100);
    bar_->setTextVisible(false);
    bar_->setMinimumWidth(260);
    text_ = Static(QStringLiteral("0"), this, textId);
    text_->setMinimumWidth(28);
    text_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(bar_, 1);
    row->addWidget(text_);
    row->addWidget(Static(QStringLiteral("%"), this, 1033));
    layout->addLayout(row);
    // Starts hidden so that an empty line takes no room; SetHint shows it once there is a text and
    // hides it again for an empty one.
    hint_ = Static(QString(), this);
    hint_->setWordWrap(true);
    hint_->setMaximumWidth(320);
    hint_->hide();
    layout->addWidget(hint_);
    if (cancellable) {
        auto* box = new QDialogButtonBox(this);
        auto* cancel = box->addButton(Res(context_, "取消"), QDialogButtonBox::RejectRole);
        cancel->setObjectName(QStringLiteral("IDCANCEL"));
        // Connected to the override below and not to QDialog::reject, so the button asks for a
        // stop and does not close the window.
        connect(box, &QDialogButtonBox::rejected, this, &CProgressWindow::reject);
        layout->addWidget(box);
    }
    // The window follows its layout's size, so it grows when a hint appears and shrinks when the
    // hint goes.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // A new QProgressBar has the value -1, not 0; this makes Progress() answer 0 from the
    // beginning.
    SetProgress(0);
}

// Expects 0 to 100. The bar ignores a value outside its range while the label would show it, and
// the two would disagree.
void CProgressWindow::SetProgress(int percent)
{
    bar_->setValue(percent);
    text_->setText(QString::number(percent));
}

int CProgressWindow::Progress() const { return bar_->value(); }

void CProgressWindow::SetHint(const QString& hint)
{
    hint_->setText(hint);
    hint_->setVisible(!hint.isEmpty());
}

QString CProgressWindow::Hint() const { return hint_->text(); }

// Escape and the title bar's close button arrive here too, since QDialog turns both into reject().
// QDialog::reject is not called, so none of them closes the window, and without cancellable_ they
// have no effect at all.
void CProgressWindow::reject()
{
    // The owner closes the window when the work has ended; the user can only ask for it.
    if (cancellable_)
        emit cancelRequested();
}

CCollectPrs::CCollectPrs(QWidget* parent) : CProgressWindow(148, parent, "采集样本中......", 1031, 1049, true) {}

// The final false leaves out the Cancel button and the close button, and makes reject() do
// nothing, so the user cannot interrupt from this window.
CTrainPrs::CTrainPrs(QWidget* parent) : CProgressWindow(161, parent, "训练样本中......", 1047, 1048, false) {}

}  // namespace vizara
