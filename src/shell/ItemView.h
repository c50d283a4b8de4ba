#pragma once

#include <QWidget>

class FlatButton;
class QLabel;

// The switch row of the settings page: a radio picture, a title and a
// transparent button over the whole row that toggles the picture.
class ItemView : public QWidget
{
    Q_OBJECT
public:
    explicit ItemView(const QRectF &bottomLeftFrame, QWidget *parent);

    bool selected() const { return m_selected; }
    QLabel *imageView() const { return m_imageView; }
    FlatButton *titleLabel() const { return m_titleLabel; }
    FlatButton *actionButton() const { return m_actionButton; }
    // The name of the picture shown: "radio-sel" or "radio-nor".
    QString imageName() const;

public Q_SLOTS:
    void onClick();
    void toggle();

Q_SIGNALS:
    void toggled(bool selected);

private:
    void setupUI();
    void applyImage();

    bool m_selected = false;
    QLabel *m_imageView = nullptr;
    FlatButton *m_titleLabel = nullptr;
    FlatButton *m_actionButton = nullptr;
};
