#include "UserRulesController.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "AtomicFile.h"
#include "PACUtils.h"
#include "ProxyPaths.h"
#include "ProxyTexts.h"
#include "UserNotice.h"

UserRulesController::UserRulesController(QWidget *parent) : ProxyWindow(parent)
{
    setWindowTitle(tr2("编辑 PAC 用户规则"));
    const QString path = PACRules::userRuleFile();
    if (!QFileInfo::exists(path)) {
        QDir().mkpath(ProxyPaths::rulesFolder());
        QFile resource(QStringLiteral(":/proxy/user-rule.txt"));
        if (resource.open(QIODevice::ReadOnly))
            AtomicFile::write(path, resource.readAll(), 0644, nullptr, 0755);
    }
    QFile file(path);
    userRulesView = new QPlainTextEdit(this);
    userRulesView->setPlainText(file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString());
    QDialogButtonBox *buttons = okCancelButtons();
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(userRulesView);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &UserRulesController::didOK);
    connect(buttons, &QDialogButtonBox::rejected, this, &UserRulesController::didCancel);
    resize(480, 360);
}

void UserRulesController::didOK()
{
    if (!AtomicFile::write(PACRules::userRuleFile(), userRulesView->toPlainText().toUtf8(), 0644, nullptr, 0755)) {
        close();
        return;
    }
    UserNotice::deliver(GeneratePACFile() ? ProxyTexts::text("PAC has been updated by User Rules.")
                                          : ProxyTexts::text("It's failed to update PAC by User Rules."));
    close();
}

void UserRulesController::didCancel() { close(); }
