#pragma once

#include "BaseVC.h"

class FlatButton;
class ZKWebVC;

// The message page that slides in from the right over a dimmed window
// (540 x 410): a dark panel with the service's message page
// ("mac/Index/Index") and a small tab with a double arrow at its left edge.
// A click on the dimmed area outside the panel slides it out and closes it.
class ZKMessageVC : public BaseVC
{
    Q_OBJECT
public:
    static constexpr int kSlideInMs = 700;
    static constexpr int kSlideOutMs = 600;
    static constexpr int kOffset = 450;

    explicit ZKMessageVC(QObject *parent = nullptr);

    bool isSelectMy = true;
    FlatButton *backView() const { return m_backView; }
    FlatButton *myButton() const { return m_myButton; }
    FlatButton *systemButton() const { return m_systemButton; }
    QWidget *panel() const { return m_panel; }
    ZKWebVC *web() const { return m_web; }

public Q_SLOTS:
    void onClickMy();
    void onClickSystem();
    void onClickClose();

protected:
    QWidget *loadView() override;
    void viewDidLoad() override;

private:
    void setupUI();
    void slideIn();
    void closeAnimated();
    void refreshTabs();
    FlatButton *m_backView = nullptr;
    FlatButton *m_myButton = nullptr;
    FlatButton *m_systemButton = nullptr;
    QWidget *m_panel = nullptr;
    ZKWebVC *m_web;
};
