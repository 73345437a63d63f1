// The panel's way into the member database: the connection the window around it holds, the
// recordset the workers and the training share, the member count the panel works with, and
// the panel's messages when the database cannot be used.
#pragma once

#include "Database.h"

#include <QString>

#include <functional>
#include <memory>

class QWidget;

namespace vizara {

class CMemberDatabase {
public:
    // connection: asked at every use (null: no database, as for a panel made on its own);
    // language: the panel's live Language setting; owner: the window messages belong to.
    CMemberDatabase(std::function<db::CConnection*()> connection, const int* language, QWidget* owner);

    // The connection as it is, open or not (a worker reports a closed one itself); may be null.
    db::CConnection* Connection() const { return connection_ ? connection_() : nullptr; }
    bool IsOpen() const;

    // Runs a use of the member database; a database that is not open, or any error of the
    // database layer, ends the use with a message in the panel's language instead of ending
    // the program. True when the use ran to its end.
    bool With(const std::function<void(db::CConnection&)>& use);
    // The message of a database error, in the panel's language.
    void ShowFailure(const QString& failure);
    // "Database is NULL! First, collect faces." in the panel's language.
    void ShowEmpty();

    // Shared with the workers, which keep it while they run.
    const std::shared_ptr<db::CRecordset>& Recordset() const { return recordset_; }
    int Members() const { return members_; }
    void SetMembers(int members) { members_ = members; }

private:
    std::function<db::CConnection*()> connection_;
    const int* language_;
    QWidget* owner_;
    std::shared_ptr<db::CRecordset> recordset_ = std::make_shared<db::CRecordset>();
    int members_ = 0;
};

}  // namespace vizara
