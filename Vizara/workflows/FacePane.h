// A face pane, the tracking view or the member photo: a sunken frame showing the last picture
// it was given, stretched to the frame.
#pragma once

#include <QFrame>
#include <QImage>

namespace vizara {

class CFacePane : public QFrame {
    Q_OBJECT
public:
    explicit CFacePane(QWidget* parent);
    void SetPicture(const QImage& picture);
    void Erase();  // back to the empty frame
    const QImage& Picture() const { return picture_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage picture_;
};

}  // namespace vizara
