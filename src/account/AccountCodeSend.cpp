#include "AccountCodeSend.h"

#include "BaseVC.h"
#include "CountDownButton.h"
#include "HUD.h"
#include "LoginManager.h"
#include "Localized.h"

#include <QPointer>

namespace {
// The translation context of the texts written in this file.
constexpr const char *kTexts = "AccountCodeSend";
} // namespace

void sendAccountCode(BaseVC *page, CountDownButton *button, bool &sending, const QString &account)
{
    if (sending || button->isCounting())
        return;
    sending = true;
    button->setEnabled(false);
    const QPointer<BaseVC> self(page);
    bool *const flag = &sending;
    LoginManager::shared().sendCode(
        account, QString(),
        [self, button] {
            HUD::post(Localized::text(kTexts, "发送成功"), HUD::UIStyle::text(), true, 1.5);
            if (self)
                button->startCountDown(60);
        },
        [self](const QString &message) {
            if (self && self->isPresented())
                HUD::post(Localized::text(kTexts, message), HUD::UIStyle::text(), false, 1.5, self->view());
        },
        [self, button, flag] {
            // Whatever came back (a list changes nothing), the button takes the next click.
            if (!self)
                return;
            *flag = false;
            button->setEnabled(true);
        });
}
