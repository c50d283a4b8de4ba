#pragma once

#include "WindowPage.h"

#include <QString>

class FlatButton;
class LayerView;
class QLabel;

// The about page of the second set (540 x 410, dark): the large logo, the
// brand name, "版本信息 v" with the version, and a box of three rows with
// right arrows that open the official web site (from the remote
// configuration), the user agreement and the privacy policy in the browser.
// Everything stands inside the window; the common back button closes it.
// Main thread.
class ZKAboutVC : public WindowPage
{
    Q_OBJECT
public:
    static constexpr qreal kPanelX = 106;

    explicit ZKAboutVC(QObject *parent = nullptr);
    ~ZKAboutVC() override;

    static QString brandName();
    static QString agreementAddress();
    static QString privacyAddress();

    LayerView *backView() const { return m_backView; }
    LayerView *box() const { return m_box; }
    FlatButton *brandLabel() const { return m_brand; }
    FlatButton *versionLabel() const { return m_version; }
    FlatButton *siteTitle() const { return m_siteTitle; }
    FlatButton *siteAddressLabel() const { return m_siteAddress; }
    FlatButton *agreementTitle() const { return m_agreementTitle; }
    FlatButton *privacyTitle() const { return m_privacyTitle; }
    FlatButton *siteArea() const { return m_siteArea; }
    FlatButton *agreementArea() const { return m_agreementArea; }
    FlatButton *privacyArea() const { return m_privacyArea; }
    FlatButton *backButton() const { return m_backButton; }

public Q_SLOTS:
    void onClickHomePage();
    void onClickProtocol();
    void onClickPrivacy();
    void onClickClose();

private:
    void setupUI() override;
    void retranslate() override;
    void open(const QString &address);

    LayerView *m_backView = nullptr;
    LayerView *m_box = nullptr;
    FlatButton *m_brand = nullptr;
    FlatButton *m_version = nullptr;
    FlatButton *m_siteTitle = nullptr;
    FlatButton *m_siteAddress = nullptr;
    FlatButton *m_agreementTitle = nullptr;
    FlatButton *m_privacyTitle = nullptr;
    FlatButton *m_siteArea = nullptr;
    FlatButton *m_agreementArea = nullptr;
    FlatButton *m_privacyArea = nullptr;
    FlatButton *m_backButton = nullptr;
};
