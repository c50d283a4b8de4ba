#pragma once

#include "BaseVC.h"
#include "FlatButton.h"

class QLabel;
class LayerView;

// The page of acceleration modes: a global and a smart option tile, a hint
// naming the mode in use ("当前选择模式：全局模式") and a picture of the mode.
// The controls of a per-application mode are made but not shown. Every option
// click only restores the unselected look of all options: the page keeps no
// choice and sends nothing. Nothing opens it; it is presented like any page
// (540 x 410) and closed by its back button. Main thread.
class ZKModeVC : public BaseVC
{
    Q_OBJECT
public:
    explicit ZKModeVC(QObject *parent = nullptr);
    ~ZKModeVC() override;

    QLabel *QRImage = nullptr;
    FlatButton *hintLabel = nullptr;
    QLabel *mapImage = nullptr;
    FlatButton *modeTitle = nullptr;
    FlatButton *modeLabel = nullptr;
    FlatButton *allButton = nullptr;
    FlatButton *allLabel = nullptr;
    QLabel *allImage = nullptr;
    QLabel *allCheck = nullptr;
    FlatButton *smartButton = nullptr;
    FlatButton *smartLabel = nullptr;
    QLabel *smartImage = nullptr;
    QLabel *smartCheck = nullptr;
    FlatButton *appButton = nullptr;
    FlatButton *appLabel = nullptr;
    QLabel *appImage = nullptr;
    QLabel *appCheck = nullptr;

    QSizeF preferredSize() const override { return QSizeF(540, 410); }
    // The panel that holds the options.
    LayerView *panel() const { return m_panel; }

public Q_SLOTS:
    void onClickAll();
    void onClickSmart();
    void onClickApp();
    void onClickClose();

protected:
    QWidget *loadView() override;
    void viewDidLoad() override;

private:
    void setupUI();
    void resetModeSelection();

    LayerView *m_panel = nullptr;
};

// A button-shaped panel of the mode chooser's panel size and colour. Whatever
// frame it is made with, it ends at (106, 0, 694, 500) with the background
// "#181A36". Its label and image are made and never added.
class SwitchModeVC : public FlatButton
{
    Q_OBJECT
public:
    explicit SwitchModeVC(const QRect &frame, QWidget *parent = nullptr);
    ~SwitchModeVC() override;

    FlatButton *label = nullptr;
    QLabel *imageView = nullptr;
};
