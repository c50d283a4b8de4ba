#pragma once

#include <functional>

#include "BaseVC.h"

class FlatButton;
class HtmlLabel;
class QLabel;

// The full-window invitation page (540 x 410): on a dimmed backdrop the
// title, the number of invitations and the days earned (from the invitation
// log of the service, "mac/User/InviteLog"; not shown until it has answered),
// the activity rules, the page's QR picture "qr_android" with "保存到本地"
// (saves that picture as a PNG file) and "复制链接" (copies the link of the
// user's invitation code; not offered without one).
class ZKInviteVC : public BaseVC
{
    Q_OBJECT
public:
    explicit ZKInviteVC(QObject *parent = nullptr);

    // The link of the signed-in user's invitation code; empty without one.
    static QString invitationLink();
    FlatButton *countLine() const { return m_count; }
    FlatButton *daysLine() const { return m_days; }
    FlatButton *saveButton() const { return m_save; }
    FlatButton *copyButton() const { return m_copy; }
    QLabel *codeImage() const { return m_code; }
    // Where "保存到本地" writes (default: the save panel); empty: nothing.
    std::function<QString()> chooseSavePath;

public Q_SLOTS:
    void onClickSave();
    void onClickCopy();
    void onClickClose();

protected:
    QWidget *loadView() override;
    void viewDidLoad() override;

private:
    void setupUI();
    void requestCounts();
    FlatButton *m_count = nullptr;
    FlatButton *m_days = nullptr;
    FlatButton *m_save = nullptr;
    FlatButton *m_copy = nullptr;
    QLabel *m_code = nullptr;
};

// The small invitation page (181 x 230): the invitation text of the remote
// configuration (its HTML shown with its styling, as HtmlView shows it), the
// user's invitation code in a box and "复制", which copies the code; not
// offered without a code.
class InviteVC : public BaseVC
{
    Q_OBJECT
public:
    explicit InviteVC(QObject *parent = nullptr);
    HtmlLabel *contentLabel() const { return m_contentLabel; }
    FlatButton *codeLabel() const { return m_codeLabel; }
    FlatButton *copyButton() const { return m_copy; }
    // Shows the invitation text, HTML.
    void applyContent(const QString &html);

public Q_SLOTS:
    void onClickCopy();
    void onClickClose();

protected:
    void viewDidLoad() override;

private:
    void setupUI();
    void loadContent();
    HtmlLabel *m_contentLabel = nullptr;
    FlatButton *m_codeLabel = nullptr;
    FlatButton *m_copy = nullptr;
};
