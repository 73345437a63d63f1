/*
 * Sets a button's caption and icon together for either state and reads the state back from the
 * caption, so no separate flag can disagree with it.
 */
#include "ToggleButton.h"

#include "../shell/Commands.h"
#include "PanelIcons.h"

#include <QPushButton>

namespace vizara {

bool CToggle::ShowsIdle(const QPushButton* button) const
{
    const QString text = button->text();
    // Exact match: a caption equal to neither reads as running.
    return text == QString::fromUtf8(idleChinese) || text == QString::fromUtf8(idleEnglish);
}

void CToggle::SetIdle(QPushButton* button, int language) const
{
    button->setText(Pick(language, idleChinese, idleEnglish));
    button->setIcon(PanelIcon(idleIcon));
}

void CToggle::SetRunning(QPushButton* button, int language) const
{
    button->setText(Pick(language, runningChinese, runningEnglish));
    button->setIcon(PanelIcon(runningIcon));
}

}  // namespace vizara
