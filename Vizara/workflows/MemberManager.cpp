#include "MemberManager.h"

#include "../shell/Commands.h"
#include "../shell/Dialogs.h"
#include "../shell/Modal.h"
#include "FaceGallery.h"
#include "FacePane.h"

#include <QBuffer>
#include <QByteArray>
#include <QComboBox>
#include <QFile>
#include <QDir>
#include <QImage>
#include <QImageReader>

#include <SafeRead.h>

namespace vizara {

namespace {

constexpr int kIdRole = Qt::UserRole;
constexpr int kStoredNameRole = Qt::UserRole + 1;

// The recordset is closed on every way out, also when the database fails midway.
struct CRecordsetCloser {
    db::CRecordset& rs;
    ~CRecordsetCloser()
    {
        try {
            if (rs.IsOpen())
                rs.Close();
        } catch (const db::CDatabaseError&) {
        }
    }
};

}  // namespace

CMemberManager::CMemberManager(QComboBox* list, CFacePane* photo, QWidget* owner, const int* language,
                               DatabaseUse withDatabase)
    : list_(list), photo_(photo), owner_(owner), language_(language), withDatabase_(std::move(withDatabase))
{
}

// ---- the list ------------------------------------------------------------------------------

void CMemberManager::Add(const MemberRef& member)
{
    const QString name = QString::fromStdString(member.storedName);
    int at = 0;
    while (at < list_->count() && QString::compare(list_->itemText(at), name, Qt::CaseInsensitive) <= 0)
        ++at;
    const QString text = list_->currentText();
    list_->insertItem(at, name);
    list_->setItemData(at, QVariant::fromValue<qlonglong>(member.id), kIdRole);
    list_->setItemData(at, QByteArray::fromStdString(member.storedName), kStoredNameRole);
    if (member.noPictures)
        list_->setItemData(at,
                           Pick(Language(), "没有人脸图像：请删除此成员并重新采集人脸。",
                                "No face pictures: delete this member and collect the faces again."),
                           Qt::ToolTipRole);
    list_->setEditText(text);
}

void CMemberManager::ReportMembersWithoutPictures(const std::vector<MemberRef>& members) const
{
    QStringList names;
    for (const MemberRef& member : members)
        if (member.noPictures)
            names << QString::fromStdString(member.storedName);
    if (names.isEmpty())
        return;
    const int language = Language();
    const QString list = names.join(Pick(language, "、", ", "));
    ShowMessage(Pick(language, "以下成员记录没有人脸图像：", "These member records hold no face pictures: ") + list +
                    Pick(language,
                         "。它们可能来自中断的采集、其他程序或恢复的备份。记录已保留，但在修复之前无法训练，"
                         "也不会被识别：请在成员列表中选中每个成员，用“删除成员”删除，然后重新采集其人脸。",
                         ". They may come from an interrupted collection, another program or a restored backup. "
                         "They are kept, but the recogniser cannot be trained until they are mended, and they are "
                         "never named: choose each in the member list, delete it with Delete Member, then collect "
                         "its faces again."),
                Pick(language, "提示", "Note"), MessageIcon::Warning, owner_);
}

void CMemberManager::Add(const QString& name) { Add(MemberRef{0, name.toStdString()}); }

void CMemberManager::SetId(const QString& name, long long id)
{
    for (int i = 0; i < list_->count(); ++i)
        if (IdAt(i) == 0 && list_->itemText(i) == name)
            list_->setItemData(i, QVariant::fromValue<qlonglong>(id), kIdRole);
}

void CMemberManager::Remove(const QString& name) { RemoveEntry(0, name); }

bool CMemberManager::Contains(const QString& name) const
{
    return list_->findText(name, Qt::MatchFixedString) >= 0;  // letter case ignored
}

bool CMemberManager::NameAcceptable(const QString& name, const QString& oldName, QWidget* owner) const
{
    const int language = Language();
    if (Contains(name) && name != oldName) {
        ShowMessage(Pick(language, "有重名，请更改姓名!", "The name has existed in database! Please modify the name."),
                    Pick(language, "错误", "Error"), MessageIcon::Error, owner);
        return false;
    }
    // A name of blanks only would be an invisible list entry and a photo file named by blanks.
    if (name.trimmed().isEmpty()) {
        ShowMessage(Pick(language, "请输入姓名!", "Please input the name!"), Pick(language, "错误", "Error"),
                    MessageIcon::Error, owner);
        return false;
    }
    return true;
}

long long CMemberManager::IdAt(int index) const { return list_->itemData(index, kIdRole).toLongLong(); }

std::string CMemberManager::StoredNameAt(int index) const
{
    return list_->itemData(index, kStoredNameRole).toByteArray().toStdString();
}

int CMemberManager::IndexOfId(long long id) const
{
    if (id <= 0)
        return -1;
    for (int i = 0; i < list_->count(); ++i)
        if (IdAt(i) == id)
            return i;
    return -1;
}

void CMemberManager::RemoveEntry(long long id, const QString& text)
{
    int at = IndexOfId(id);
    for (int i = 0; at < 0 && i < list_->count(); ++i)
        if (IdAt(i) == id && list_->itemText(i) == text)
            at = i;
    if (at < 0)
        at = list_->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (at >= 0)
        list_->removeItem(at);
}

// ---- photos --------------------------------------------------------------------------------

namespace {

// A photo is a face cut from a camera frame: 24-bit BMP of at most a camera's frame.
constexpr std::size_t kPhotoFileLimit = std::size_t(7680) * 4320 * 3 + 1024;

// Read as any file another program may have replaced: a regular file inside the working folder
// of bounded size (a pipe there would block the window, a link to /dev/zero fill the memory),
// and decoded only when the picture it claims is of a camera's size.
QImage ReadPhoto(const QString& path)
{
    std::string bytes;
    CFileRules rules;
    rules.limit = kPhotoFileLimit;
    rules.insideFolder = QFile::encodeName(QDir::currentPath()).toStdString();
    if (!SafeReadFile(QFile::encodeName(path).toStdString(), rules, &bytes, nullptr))
        return QImage();
    QByteArray data(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    QImageReader reader(&buffer, "BMP");
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > 7680 || size.height() > 4320)
        return QImage();
    return reader.read();
}

}  // namespace

QString CMemberManager::PhotoOf(long long id, const std::string& storedName) const
{
    const QString own = PhotoPathFor(storedName, id);
    if (QFile::exists(own))
        return own;
    // A photo from before names were escaped is this member's only when nobody else can
    // claim it: no member has that file as its own, and no other name fell onto it.
    const QString legacy = LegacyPhotoPathFor(QString::fromStdString(storedName));
    if (legacy == own || !QFile::exists(legacy))
        return {};
    for (int i = 0; i < list_->count(); ++i) {
        if (IdAt(i) == id)
            continue;
        if (PhotoPathFor(StoredNameAt(i), IdAt(i)) == legacy || LegacyPhotoPathFor(list_->itemText(i)) == legacy)
            return {};
    }
    return legacy;
}

void CMemberManager::OnSelected(int index)
{
    if (index < 0) {
        photo_->Erase();
        return;
    }
    // A missing or unreadable photo shows nothing.
    const QString path = PhotoOf(IdAt(index), StoredNameAt(index));
    photo_->SetPicture(path.isEmpty() ? QImage() : ReadPhoto(path));
}

void CMemberManager::Show(long long id)
{
    const int at = IndexOfId(id);
    if (at < 0)
        return;
    list_->setCurrentIndex(at);
    OnSelected(at);
}

// ---- looking a member up -------------------------------------------------------------------

bool CMemberManager::FindMember(db::CConnection& connection, const QString& text)
{
    // The chosen entry while the list still shows its text; a typed name by name.
    const int index = list_->currentIndex();
    const long long id = index >= 0 && list_->itemText(index) == text ? IdAt(index) : 0;
    if (id > 0)
        OpenMemberById(recordset_, connection, id);
    else
        OpenMemberByName(recordset_, connection, text);
    if (!recordset_.IsEOF())
        return true;
    recordset_.Close();
    const int language = Language();
    ShowMessage(Pick(language, "成员数据库中没有名为“%1”的成员。请从下拉列表中选择成员姓名!",
                     "No member is named \"%1\" in the database. Please select name from list!")
                    .arg(text),
                Pick(language, "错误", "Error"), MessageIcon::Error, owner_);
    return false;
}

// ---- a new member's details -----------------------------------------------------------------

bool CMemberManager::AskNewMember(MemberDetails* details)
{
    list_->setCurrentIndex(-1);
    list_->setEditText(QString());
    CCollectInf info(owner_);
    info.mode = 0;
    info.nameAccepted = [&](const QString& typed) { return NameAcceptable(typed, QString(), &info); };
    if (info.DoModal() != QDialog::Accepted)
        return false;
    *details = MemberDetails{info.name, info.birthday, info.email, info.phone};
    return true;
}

// ---- Member Info ---------------------------------------------------------------------------

void CMemberManager::OnInfo()
{
    const int language = Language();
    const QString selectedName = list_->currentText();
    if (selectedName.isEmpty()) {
        ShowMessage(Pick(language, "请从下拉列表中选择成员姓名!", "Please select name from list!"),
                    Pick(language, "错误", "Error"), MessageIcon::Error, owner_);
        return;
    }
    withDatabase_([&](db::CConnection& connection) {
        if (!FindMember(connection, selectedName))
            return;
        CRecordsetCloser closer{recordset_};

        const long long id = CurrentMemberId(recordset_);
        const std::string storedName = recordset_.Collect("name").ToText();
        CCollectInf info(owner_);
        info.mode = 1;
        info.name = QString::fromStdString(storedName);
        const db::CValue birthday = recordset_.Collect("birthday");
        info.birthdayValid = !birthday.IsNull() && std::holds_alternative<double>(birthday.Raw());
        if (info.birthdayValid)
            info.birthday = FromOleDate(birthday.ToDouble());
        info.email = QString::fromStdString(recordset_.Collect("email").ToText());
        info.phone = QString::fromStdString(recordset_.Collect("phone").ToText());
        const QString oldName = info.name;
        info.nameAccepted = [&](const QString& name) { return NameAcceptable(name, oldName, &info); };
        if (info.DoModal() != QDialog::Accepted)
            return;
        // An unchanged name keeps its stored bytes, also those that are not text.
        const bool renamed = info.name != oldName;
        const std::string newStoredName = renamed ? info.name.toStdString() : storedName;

        // The photo follows the name, so that the renamed member keeps it and a new member of
        // the old name does not inherit it. It never replaces a file: one already lying under
        // the new name may be another member's, and would pass for this member's photo.
        QString photo, target;
        if (renamed) {
            photo = PhotoOf(id, storedName);
            target = PhotoPathFor(newStoredName, id);
            if (target != photo && QFile::exists(target)) {
                ShowMessage(Pick(language, "照片文件“%1”已存在，可能属于其他成员，因此姓名未更改。请另选姓名，或将该文件移走后再试。",
                                 "The photo file \"%1\" already exists and may belong to another member, so the name "
                                 "was not changed. Choose another name, or move that file away and try again.")
                                .arg(target),
                            Pick(language, "错误", "Error"), MessageIcon::Error, owner_);
                return;
            }
        }
        recordset_.SetCollect("birthday", info.birthdayValid ? db::CValue(ToOleDate(info.birthday)) : birthday);
        recordset_.SetCollect("email", db::CValue(info.email.toStdString()));
        recordset_.SetCollect("phone", db::CValue(info.phone.toStdString()));
        try {
            StoreRenamedMember(recordset_, id, newStoredName, photo, target);
        } catch (const CPhotoError& error) {
            ShowMessage(Pick(language, "照片无法随姓名移动，因此姓名未更改。请确认文件夹 Data 可写且磁盘有空间后再试。\n\n",
                             "The photo could not follow the name, so the name was not changed. Make sure the folder "
                             "Data can be written and the disk has room, then try again.\n\n") +
                            QString::fromUtf8(error.what()),
                        Pick(language, "错误", "Error"), MessageIcon::Error, owner_);
            return;
        }
        if (renamed) {
            RemoveEntry(id, oldName);
            Add(MemberRef{id, newStoredName});
        }
        // The entry stays chosen, so that the next command finds it by its record again.
        const int at = IndexOfId(id);
        if (at >= 0)
            list_->setCurrentIndex(at);
        list_->setEditText(info.name);
    });
}

// ---- Delete Member -------------------------------------------------------------------------

bool CMemberManager::OnDelete()
{
    const int language = Language();
    const QString selectedName = list_->currentText();
    if (selectedName.isEmpty()) {
        ShowMessage(Pick(language, "只有选中成员，才可删除其数据!", "Only after you select member, you can delete data!"),
                    Pick(language, "错误", "Error"), MessageIcon::Error, owner_);
        return false;
    }
    if (ShowMessage(Pick(language, "请确认是否删除?", "Delete?"), Pick(language, "确认", "Question"),
                    MessageIcon::Question, owner_) != 1)
        return false;
    photo_->Erase();

    bool deleted = false;
    bool photoRemoved = true;
    long long id = 0;
    QString photo, photoFailure;
    withDatabase_([&](db::CConnection& connection) {
        if (!FindMember(connection, selectedName))
            return;
        CRecordsetCloser closer{recordset_};
        id = CurrentMemberId(recordset_);
        // Found while the list still holds every other member, who may lay claim to the file.
        photo = PhotoOf(id, recordset_.Collect("name").ToText());
        try {
            photoRemoved = DeleteMemberWithPhoto(recordset_, id, photo, &photoFailure);
        } catch (const CPhotoError& error) {
            ShowMessage(QString::fromUtf8(error.what()), Pick(language, "错误", "Error"), MessageIcon::Error, owner_);
            return;
        }
        deleted = true;
    });
    if (!deleted)
        return false;
    // The descriptors went with the record (the database's foreign key); the recogniser in
    // memory forgets them too.
    CFaceGallery::Instance().Forget(id);
    RemoveEntry(id, selectedName);
    list_->setCurrentIndex(-1);
    list_->setEditText(QString());
    if (!photoRemoved)
        ShowMessage(Pick(language, "成员已删除，但其照片“%1”无法删除（%2）。请手动删除该文件。",
                         "The member is deleted, but its photo \"%1\" could not be removed (%2). Please remove the "
                         "file by hand.")
                        .arg(photo, photoFailure),
                    Pick(language, "提示", "Note"), MessageIcon::Warning, owner_);
    return true;
}

}  // namespace vizara
