#pragma once

#include <memory>

class FakeService;

// The account page's records on the development service: "mac/User/serverLog"
// (the session's service-time records, 32 of them) and "mac/User/inviteBind"
// (binds another account's invitation code "VX<member id>" once).
//
// The second set of account pages: everything goes
// to "mac/Index/Index" and is told apart by method and parameters, over the
// accounts, codes and sessions of the demo account (DemoAccount):
//
// - POST phone + type (0 register, 1 retrieve): sends a code (the reply
//   carries the phone only, never the code);
// - POST phone + password + captcha: registers a new account;
// - PATCH phone + password + captcha: sets a new password;
// - POST phone + password: signs in; the record carries a new token;
// - PATCH old_password + new_password: changes the password of the session
//   named by the "Authorization" header;
// - GET qr_type (+ unique_code): the QR sign-in poll, answered with success
//   and no data (no QR sign-in is ever confirmed);
// - GET without parameters: the session's user record, with an empty token
//   (the client keeps its own).
//
// The code pages of this set take four characters: their code is always
// "1234" (kSecondSetCode), valid ten minutes after it was asked for.
//
// Refusals use the demo account's codes; a missing or unknown session is
// 100110, never the token-invalid code of the other sign-in.
class DemoAccount;
inline constexpr const char *kSecondSetCode = "1234";
void installDemoSecondSet(FakeService &service, const std::shared_ptr<DemoAccount> &account);
