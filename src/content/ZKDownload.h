#pragma once

#include "BaseVC.h"

class QLabel;

// The mobile download page (540 x 410): on a dimmed backdrop a white card
// with two QR codes of the official web site (remote configuration), one for
// the Android app and one for the iOS app, and a close mark.
class ZKDownload : public BaseVC
{
    Q_OBJECT
public:
    explicit ZKDownload(QObject *parent = nullptr);
    QLabel *androidCode() const { return m_codes[0]; }
    QLabel *iosCode() const { return m_codes[1]; }

public Q_SLOTS:
    void onClickClose();

protected:
    QWidget *loadView() override;
    void viewDidLoad() override;

private:
    void setupUI();
    QLabel *m_codes[2] = {};
};
