#include "MemberDatabase.h"

#include "../shell/Commands.h"
#include "../shell/Modal.h"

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
