// A dialog at least as wide as its title needs (header only, for the program and the libraries
// that show dialogs, never exported).
//
// A window manager cuts a title that does not fit into the title bar ("Please se…language"),
// and a dialog is only as wide as its controls ask. So every dialog gets room for its whole
// title beside the title bar's icon and buttons: a spacer of that width in its layout (a
// minimum width alone would not hold, since a layout of fixed size sets the width itself),
// updated whenever the title or the font changes.
#pragma once

#include <QBoxLayout>
#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QSpacerItem>
#include <QWidget>

#include <algorithm>

namespace vizara {

// The width a title bar needs to show title whole. The window manager draws the title in a
// font of its own, which the program cannot ask for: the dialog's font in bold is taken, since
// title bars commonly draw the title bold in a size near the desktop's. Beside the text: the
// window icon and up to three buttons (minimise, maximise, close), each about as wide as the
// bar is high, and the margins around them.
inline int TitleBarWidth(const QString& title, const QFont& font)
{
    QFont bold(font);
    bold.setBold(true);
    const QFontMetrics metrics(bold);
    const int button = metrics.height() + 8;
    return metrics.horizontalAdvance(title) + 4 * button + 4 * metrics.averageCharWidth();
}

namespace detail {

class CTitleRoom : public QObject {
public:
    static constexpr const char* kName = "vizaraTitleRoom";

    explicit CTitleRoom(QWidget& window) : QObject(&window), window_(window)
    {
        setObjectName(QString::fromLatin1(kName));
        window.installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Polish comes before the layout first sets the window's size; the others after a
        // change that may need more (or less) room.
        if (watched == &window_ && (event->type() == QEvent::Polish || event->type() == QEvent::WindowTitleChange ||
                                    event->type() == QEvent::FontChange))
            Fit();
        return false;
    }

    void Fit()
    {
        const int need = TitleBarWidth(window_.windowTitle(), window_.font());
        QLayout* layout = window_.layout();
        if (layout == nullptr) {
            window_.setMinimumWidth(std::max(window_.minimumWidth(), need));
            return;
        }
        const QMargins margins = layout->contentsMargins();
        const int inner = std::max(0, need - margins.left() - margins.right());
        if (spacer_ == nullptr) {
            spacer_ = new QSpacerItem(inner, 0, QSizePolicy::Fixed, QSizePolicy::Fixed);
            if (auto* grid = qobject_cast<QGridLayout*>(layout))
                grid->addItem(spacer_, grid->rowCount(), 0, 1, std::max(1, grid->columnCount()));
            else
                layout->addItem(spacer_);
        } else {
            spacer_->changeSize(inner, 0, QSizePolicy::Fixed, QSizePolicy::Fixed);
        }
        layout->invalidate();
    }

private:
    QWidget& window_;
    QSpacerItem* spacer_ = nullptr;  // owned by the layout
};

}  // namespace detail

// Keeps window (a dialog, before it is first shown) at least TitleBarWidth wide for as long as
// it lives, whatever its title becomes.
inline void KeepTitleWhole(QWidget& window)
{
    if (window.findChild<QObject*>(QString::fromLatin1(detail::CTitleRoom::kName), Qt::FindDirectChildrenOnly) ==
        nullptr)
        new detail::CTitleRoom(window);
}

}  // namespace vizara
