#pragma once

#include "BaseVC.h"

class FlatButton;
class QLabel;

// The rule page (150 x 250): the activity-rule picture of the remote
// configuration stretched over the bordered page, with a close mark.
class RuleVC : public BaseVC
{
    Q_OBJECT
public:
    explicit RuleVC(QObject *parent = nullptr);
    QLabel *imageView() const { return m_imageView; }

public Q_SLOTS:
    void onClickClose();

protected:
    void viewDidLoad() override;

private:
    void setupUI();
    QLabel *m_imageView = nullptr;
};
