#pragma once

#include "BaseVC.h"

class FlatButton;
class QLabel;

// The about page (375 x 360, white): the product logo, the version line,
// the official web site as a link, and two QR codes for the mobile apps
// (iOS left, Android right) with their captions, and a close mark at its
// top left. The texts follow the
// interface language; a click on the address opens it in the browser.
// Main thread.
class AboutVC : public BaseVC
{
    Q_OBJECT
public:
    explicit AboutVC(QObject *parent = nullptr);
    ~AboutVC() override;

    // The official web site (the service's web site).
    static QString siteAddress();
    // Where the two QR codes lead.
    static QString iosDownloadAddress();
    static QString androidDownloadAddress();
    // Captions and the version line are drawn in this colour: the page is white.
    static QColor textColor();

    QLabel *logo() const { return m_logo; }
    FlatButton *versionLine() const { return m_version; }
    QLabel *websiteLink() const { return m_link; }
    QLabel *iosCode() const { return m_iosCode; }
    QLabel *androidCode() const { return m_androidCode; }
    FlatButton *iosCaption() const { return m_iosCaption; }
    FlatButton *androidCaption() const { return m_androidCaption; }
    FlatButton *closeButton() const { return m_close; }

public Q_SLOTS:
    void websiteItemDidClick();

protected:
    void viewDidLoad() override;

private:
    void setupUI();
    void retranslate();
    void layout();

    QLabel *m_logo = nullptr;
    FlatButton *m_version = nullptr;
    QLabel *m_link = nullptr;
    QLabel *m_iosCode = nullptr;
    QLabel *m_androidCode = nullptr;
    FlatButton *m_iosCaption = nullptr;
    FlatButton *m_androidCaption = nullptr;
    FlatButton *m_close = nullptr;
};
