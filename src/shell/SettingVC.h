#pragma once

#include "BaseVC.h"

class FlatButton;
class ItemView;
class QComboBox;

// The settings dialog (181 x 115): a title bar with "设置" and a close
// button, the smart-routing switch row and the interface language. The
// switch only changes its own picture (a new page always starts with it
// off); the language choice goes to MultiLanguageManager.
class SettingVC : public BaseVC
{
    Q_OBJECT
public:
    explicit SettingVC(QObject *parent = nullptr);
    ~SettingVC() override;

    FlatButton *titleButton() const { return m_title; }
    FlatButton *closeButton() const { return m_close; }
    ItemView *switchRow() const { return m_switchRow; }
    FlatButton *languageCaption() const { return m_languageCaption; }
    QComboBox *languageBox() const { return m_languageBox; }

public Q_SLOTS:
    void onClickClose();

protected:
    QWidget *loadView() override;
    void viewDidLoad() override;

private:
    void setupUI();
    void retranslate();
    void languageChosen(int index);

    FlatButton *m_title = nullptr;
    FlatButton *m_close = nullptr;
    ItemView *m_switchRow = nullptr;
    FlatButton *m_languageCaption = nullptr;
    QComboBox *m_languageBox = nullptr;
};
