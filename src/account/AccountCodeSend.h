#pragma once

#include <QString>

class BaseVC;
class CountDownButton;

// The "获取验证码" click of the pages that send a one-time code to the account
// typed in (no area code): RegVC, ForgetPasswordVC and ZKBindVC.
//
// While the request is out, sending is true and the button disabled; a click
// then, or during the count-down, does nothing. When the request ends, with
// any reply, sending is false and the button enabled again; then on success
// "发送成功" is shown and the button counts down 60 s, on failure the
// service's message is shown over the page while it is presented.
// button and sending belong to page: neither is touched once page is gone.
//
// Main thread only; the answer comes back on the main thread.
void sendAccountCode(BaseVC *page, CountDownButton *button, bool &sending, const QString &account);
