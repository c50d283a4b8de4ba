#pragma once

#include "LoginModel.h"
#include "SessionDelegate.h"
#include "UserInfoModel.h"

#include <QMutex>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>

class CryptStore;

// The user session: who is signed in (the session record) and the user's
// service information, both kept in the store so that a session survives
// restarts. It carries out the account requests of the sign-in pages, ends the
// session on sign-out and when the service no longer accepts it, and tells the
// rest of the client through the notifications LoginSuccess, kLoginOutSuccess
// and GetUserInfoSuccess.
//
// Signed in means exactly that model().token is not empty. The session record
// (with the token) is a secret of the store: it goes to the system keyring,
// never to a file, and is never logged.
//
// Main thread only, except sessionToken(), which the request pipeline may call
// from any thread.
class LoginManager : public QObject, public SessionDelegate
{
    Q_OBJECT
public:
    using Success = std::function<void()>;
    using Failure = std::function<void(const QString &message)>;
    using Action = std::function<void()>;
    // Runs once when a request has ended, whatever came back (one record, a
    // list, a refusal, no answer), before success or failure. A page clears
    // its own in-flight state here: a reply of another shape calls neither
    // outcome callback, and the page must still take the next click.
    using Finished = std::function<void()>;

    // The process-wide session over Store::shared(), created on first use; it
    // registers itself as the request pipeline's session.
    static LoginManager &shared();
    // Makes another session the process-wide one (and the pipeline's) until
    // it is destroyed or replaced; nullptr goes back to the process's own.
    static void setShared(LoginManager *manager);

    // A session over the given store, restored from it.
    explicit LoginManager(CryptStore &store, QObject *parent = nullptr);
    ~LoginManager() override;

    // Reads the stored session record of the process's session ahead (from
    // any thread), so that making the session does not wait for the keyring.
    static void readStoredSessionAhead();
    static void readStoredSessionAhead(CryptStore &store);
    static QString sessionStoreKey() { return QStringLiteral("LoginModel"); }
    const QString key = sessionStoreKey(); // store key of the session record
    const QString userKey = QStringLiteral("userKey"); // store key of the user information

    LoginModel model() const;
    bool isSignedIn() const;
    UserInfoModel userModel() const;
    // Replaces the user information in memory (the main window flips the
    // pause flag this way); the next save or refresh writes it.
    void setUserModel(const UserInfoModel &userModel);

    // The action to resume after the next successful sign-in. It runs once and
    // is then cleared; a new setter replaces it.
    void setMyAction(Action action);
    bool hasPendingAction() const;

    // Writes both records to the store.
    virtual void save();
    // Ends the session: empty records, saved; the system VPN tunnel stopped;
    // kLoginOutSuccess posted.
    virtual void logout();
    // The service said the session is no longer valid (a reply code of the
    // pipeline's token-invalid list): tells the user and signs out.
    void handleTokenInvalid(const QString &message) override;

    // The requests below call success for a reply of one record and failure
    // (with the service's message or networkErrorText()) for a refusal or no
    // answer; a list where one record belongs calls neither and changes
    // nothing. finished runs in every case.

    // Sign-in with account (phone number or e-mail) and password.
    virtual void login(const QString &account, const QString &password, Success success, Failure failure,
                       Finished finished = {});
    // Refreshes the user information; posts GetUserInfoSuccess. A reply that
    // arrives after the session it was asked for has ended is dropped: no
    // outcome callback.
    virtual void fetchServerTime(Success success, Failure failure, Finished finished = {});
    // Asks the service for a one-time code by SMS (with the area code, when
    // given) or e-mail.
    void sendCode(const QString &account, const QString &areaCode, Success success, Failure failure,
                  Finished finished = {});
    // Sign-in (or registration) with a one-time code, sent as typed.
    void codeLogin(const QString &account, const QString &password, const QString &code, Success success,
                   Failure failure, Finished finished = {});
    // Sets a new password with a one-time code; the session is not touched.
    void resetPassword(const QString &phone, const QString &password, const QString &captcha, Success success,
                       Failure failure, Finished finished = {});

    QString sessionToken() const override;

    // The text of a failed request that brought no message of the service.
    static QString networkErrorText() { return QStringLiteral("网络错误,请重试"); }
    // The store key under which the distribution channel is kept.
    static QString channelStoreKey() { return QStringLiteral("ChannelManager_channelKey"); }

private:
    void setModel(const LoginModel &model);
    void finishSignIn(LoginModel signedIn, const QString &account, bool clearPass, const Success &success,
                      const Failure &failure);
    template <typename M>
    void send(const QString &path, const QVariantMap &parameters, std::function<void(const M &)> onModel,
              Failure failure, Finished finished);

    CryptStore &m_store;
    Action m_myAction;
    LoginModel m_model;
    UserInfoModel m_userModel;
    mutable QMutex m_tokenMutex;
    QString m_token; // copy of m_model.token for the pipeline's threads
};
