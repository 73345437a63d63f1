/*
 * Runs database work for the panel and turns errors of the database layer into message boxes. The
 * connection is asked for anew at each use and the language is read when a message is built, so a
 * change of either takes effect at once. With is the way in: it requires an open connection, runs
 * the caller's function and hands the text of a CDatabaseError to ShowFailure, which words a
 * damaged file differently from other failures.
 */
#include "MemberDatabase.h"

#include "../shell/Commands.h"
#include "../shell/Modal.h"

#include <QDir>

namespace vizara {

CMemberDatabase::CMemberDatabase(std::function<db::CConnection*()> connection, const int* language, QWidget* owner)
    : connection_(std::move(connection)), language_(language), owner_(owner)
{
}

bool CMemberDatabase::IsOpen() const
{
    const db::CConnection* connection = Connection();
    return connection != nullptr && connection->IsOpen();
}

bool CMemberDatabase::With(const std::function<void(db::CConnection&)>& use)
{
    try {
        // Thrown into the handler below, so that a closed database takes the same path to the user
        // as a failing query.
        if (!IsOpen())
            throw db::CDatabaseError("The member database is not open");
        use(*Connection());
        return true;
    } catch (const db::CDatabaseError& error) {
        ShowFailure(QString::fromUtf8(error.what()));
        return false;
    }
}

void CMemberDatabase::ShowFailure(const QString& failure)
{
    const int language = *language_;
    const db::CConnection* connection = Connection();
    if (connection != nullptr && db::IsDamageText(failure.toStdString())) {
        // Nothing the program does mends a damaged file, and trying again changes nothing:
        // the user needs to know which file, that it is as it was, and the way out.
        const QString path = QDir::current().absoluteFilePath(QString::fromStdString(connection->DataSource()));
        // Both values go in through one arg call, so a %2 that happens to stand in the path is not
        // taken for a place marker.
        ShowMessage(Pick(language,
                         "成员数据库 %1 已损坏（%2）。该文件保持原样，未作任何改动。请关闭 Vizara，然后从备份恢复该文件；"
                         "或者将它移到别处（例如改名为 %1.damaged），Vizara 重新启动时将使用一个新的空成员数据库。",
                         "The member database %1 is damaged (%2). The file was left untouched. Close Vizara, then "
                         "restore the file from a backup; or move it aside (for example, rename it to %1.damaged), "
                         "and Vizara starts again with a new, empty member database.")
                        .arg(path, failure),
                    Pick(language, "错误", "Error"), MessageIcon::Error, owner_);
        return;
    }
    ShowMessage(Pick(language, "成员数据库无法使用：", "The member database cannot be used: ") + failure,
                Pick(language, "错误", "Error"), MessageIcon::Error, owner_);
}

void CMemberDatabase::ShowEmpty()
{
    const int language = *language_;
    ShowMessage(Pick(language, "数据库为空, 请先采集人脸!", "Database is NULL! First, collect faces."),
                Pick(language, "提示", "Information"), MessageIcon::Warning, owner_);
}

}  // namespace vizara
