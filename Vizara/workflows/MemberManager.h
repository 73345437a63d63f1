// The member list of the control panel and what is done with the member chosen in it: its
// photo shown, its details changed, the member deleted. The panel keeps the buttons and the
// member count and wires them here.
//
// Each list entry keeps the record's key and the name exactly as stored beside the text it
// shows, so that a member is found again by its record, whatever its name holds (a name that
// is not valid UTF-8 shows with replacement characters and would never match itself by
// text). A typed name that is no entry's text is looked up by name.
//
// A member's photo is its own file (PhotoPathFor). A photo taken before names were escaped
// lies under the '_' rule (LegacyPhotoPathFor) and counts as the member's only when no other
// member owns that file by its own name or maps to it under the old rule as well; it is then
// shown, moved on a rename and deleted with the member like its own file.
#pragma once

#include "Members.h"

#include <QString>

#include <functional>
#include <string>

class QComboBox;
class QWidget;

namespace vizara {

class CFacePane;

class CMemberManager {
public:
    // Runs a use of the member database and says what failed; true when the use ran to its end.
    using DatabaseUse = std::function<bool(const std::function<void(db::CConnection&)>&)>;

    // language: the panel's live Language setting; owner: the window messages belong to.
    CMemberManager(QComboBox* list, CFacePane* photo, QWidget* owner, const int* language, DatabaseUse withDatabase);

    // Adds an entry, sorted alphabetically with letter case aside; the edit text stays. A
    // member without pictures says so in its entry's tooltip.
    void Add(const MemberRef& member);
    // Tells the user, once, which of the members found hold no pictures, that they are kept,
    // and how to mend them; nothing when all have pictures.
    void ReportMembersWithoutPictures(const std::vector<MemberRef>& members) const;
    // A typed name (stored as its UTF-8) whose record is not stored yet.
    void Add(const QString& name);
    // The record of the entry `name` that had none yet has been stored under `id`.
    void SetId(const QString& name, long long id);
    // Removes the entry `name` whose record was never stored.
    void Remove(const QString& name);
    // True when an entry has this text, letter case aside.
    bool Contains(const QString& name) const;
    // A name the details dialog may keep: not blank, and no other member's (oldName is the
    // member's own name, empty for a new member). Otherwise says why, on top of `owner`.
    bool NameAcceptable(const QString& name, const QString& oldName, QWidget* owner) const;

    // Asks for a new member's details in the details dialog (the list's choice emptied first,
    // the name checked as NameAcceptable does); false when the user left it.
    bool AskNewMember(MemberDetails* details);

    // A list entry was chosen: its photo is shown, or nothing.
    void OnSelected(int index);
    // Chooses the entry of record `id` and shows its photo, as if the user had chosen it.
    void Show(long long id);
    // Member Info: the chosen member's details in the information dialog, stored when changed.
    void OnInfo();
    // Delete Member: asks, deletes the chosen member and its photo, empties the choice.
    // True when a member was deleted.
    bool OnDelete();

private:
    int Language() const { return *language_; }
    long long IdAt(int index) const;
    std::string StoredNameAt(int index) const;
    int IndexOfId(long long id) const;
    // Removes the entry of record `id`, or the entry `text` when no entry has that key.
    void RemoveEntry(long long id, const QString& text);
    // Opens the recordset on the member the list names; false (and said) when there is none.
    bool FindMember(db::CConnection& connection, const QString& text);
    // The file holding the photo of member `id`, empty when it has none (see the header).
    QString PhotoOf(long long id, const std::string& storedName) const;

    QComboBox* list_;
    CFacePane* photo_;
    QWidget* owner_;
    const int* language_;
    DatabaseUse withDatabase_;
    db::CRecordset recordset_;
};

}  // namespace vizara
