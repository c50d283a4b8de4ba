#include "LoginManager.h"

#include "AppConfig.h"
#include "CryptStore.h"
#include "HUD.h"
#include "LogManager.h"
#include "base/NotificationCenter.h"
#include "base/NotificationNames.h"
#include "Store.h"
#include "base/StringHelper.h"
#include "SystemVPN.h"
#include "VQNetWork.h"
#include "Localized.h"

#include <QPointer>

#include <atomic>
#include <utility>

namespace {
// The translation context of the texts written in this file.
constexpr const char *kTexts = "LoginManager";
} // namespace

namespace {

std::atomic<LoginManager *> g_override{nullptr};
std::atomic<LoginManager *> g_processInstance{nullptr};

// Account kinds the service tells apart by the "@" of an e-mail address.
QString passwordLoginType(const QString &account)
{
    return account.contains(QLatin1Char('@')) ? QStringLiteral("4") : QStringLiteral("2");
}

QString codeType(const QString &account)
{
    return account.contains(QLatin1Char('@')) ? QStringLiteral("12") : QStringLiteral("11");
}

void postNotification(const QString &name)
{
    NotificationCenter::defaultCenter().post(name);
}

} // namespace

LoginManager &LoginManager::shared()
{
    if (LoginManager *manager = g_override.load())
        return *manager;
    static LoginManager *instance = [] {
        auto *manager = new LoginManager(Store::shared().cryptStore());
        g_processInstance.store(manager);
        if (!g_override.load())
            SessionDelegate::setShared(manager);
        return manager;
    }();
    return *instance;
}

void LoginManager::readStoredSessionAhead()
{
    readStoredSessionAhead(Store::shared().cryptStore());
}

void LoginManager::readStoredSessionAhead(CryptStore &store)
{
    // The store keeps what the keyring answered.
    store.data(sessionStoreKey());
}

void LoginManager::setShared(LoginManager *manager)
{
    g_override.store(manager);
    SessionDelegate::setShared(manager ? manager : g_processInstance.load());
}

LoginManager::LoginManager(CryptStore &store, QObject *parent) : QObject(parent), m_store(store)
{
    // The session record carries the token: it belongs in the keyring.
    if (!m_store.isSecretKey(key))
        m_store.declareSecretKey(key);
    m_model = m_store.object<LoginModel>(key, LoginModel());
    m_userModel = m_store.object<UserInfoModel>(userKey, UserInfoModel());
    QMutexLocker lock(&m_tokenMutex);
    m_token = m_model.token;
}

LoginManager::~LoginManager()
{
    if (g_override.load() == this)
        setShared(nullptr);
    if (SessionDelegate::shared() == this)
        SessionDelegate::setShared(nullptr);
}

LoginModel LoginManager::model() const
{
    return m_model;
}

bool LoginManager::isSignedIn() const
{
    return !m_model.token.isEmpty();
}

UserInfoModel LoginManager::userModel() const
{
    return m_userModel;
}

void LoginManager::setUserModel(const UserInfoModel &userModel)
{
    m_userModel = userModel;
}

void LoginManager::setMyAction(Action action)
{
    m_myAction = std::move(action);
}

bool LoginManager::hasPendingAction() const
{
    return bool(m_myAction);
}

QString LoginManager::sessionToken() const
{
    QMutexLocker lock(&m_tokenMutex);
    return m_token;
}

void LoginManager::setModel(const LoginModel &model)
{
    m_model = model;
    QMutexLocker lock(&m_tokenMutex);
    m_token = m_model.token;
}

void LoginManager::save()
{
    m_store.setObject(m_model, key);
    m_store.setObject(m_userModel, userKey);
}

void LoginManager::logout()
{
    setModel(LoginModel());
    m_userModel = UserInfoModel();
    save();
    SystemVPN::stopTunnel();
    logInfo({QStringLiteral("session: signed out")});
    postNotification(NotificationName::kLoginOutSuccess());
}

void LoginManager::handleTokenInvalid(const QString &message)
{
    const QString text = message.isEmpty() ? QStringLiteral("请重新登录") : message;
    logInfo({QStringLiteral("session: the service no longer accepts the session")});
    if (!m_model.token.isEmpty()) {
        setModel(LoginModel());
        save();
        postNotification(NotificationName::kLoginOutSuccess());
        HUD::post(Localized::text(kTexts, text), HUD::UIStyle::text(), true, 1.5);
    }
    logout();
}

template <typename M>
void LoginManager::send(const QString &path, const QVariantMap &parameters, std::function<void(const M &)> onModel,
                        Failure failure, Finished finished)
{
    const QPointer<LoginManager> self(this);
    VQNetWork::shared().sendRequest<M>(
        AppConfig::URLConfigClass::shared().apiBaseURL() + path, VQNetWork::Method::Post, parameters,
        [self, onModel = std::move(onModel), failure = std::move(failure),
         finished = std::move(finished)](const NetworkResult<M> &result) {
            // The caller's wait ends whatever the reply.
            if (finished)
                finished();
            if (!self)
                return;
            if (result.isObject()) {
                onModel(result.object);
            } else if (result.isFailure()) {
                // A refusal without a text of its own still has to tell the user something.
                QString message = result.failureMessage(networkErrorText());
                if (message.isEmpty())
                    message = networkErrorText();
                if (failure)
                    failure(message);
            }
            // A list where one record was expected: neither callback, nothing changes.
        });
}

void LoginManager::finishSignIn(LoginModel signedIn, const QString &account, bool clearPass, const Success &success,
                                const Failure &failure)
{
    if (signedIn.token.isEmpty()) {
        // A "success" that issued no session signs nobody in.
        logInfo({QStringLiteral("session: sign-in reply without a session")});
        if (failure)
            failure(networkErrorText());
        return;
    }
    signedIn.phone = account;
    if (clearPass)
        signedIn.pass.clear();
    setModel(signedIn);
    save();
    logInfo({QStringLiteral("session: signed in")});
    postNotification(NotificationName::LoginSuccess());
    // The pending action runs once: it is taken out before it runs, so an
    // action that leaves a new one keeps it.
    if (Action action = std::exchange(m_myAction, Action()))
        action();
    fetchServerTime([] {}, [](const QString &) {});
    if (success)
        success();
}

void LoginManager::login(const QString &account, const QString &password, Success success, Failure failure,
                         Finished finished)
{
    const QVariantMap parameters{
        {QStringLiteral("objects"), account},
        {QStringLiteral("password"), password},
        {QStringLiteral("type"), passwordLoginType(account)},
    };
    send<LoginModel>(
        QStringLiteral("mac/member/login"), parameters,
        [this, account, success, failure](const LoginModel &reply) {
            finishSignIn(reply, account, true, success, failure);
        },
        failure, std::move(finished));
}

void LoginManager::codeLogin(const QString &account, const QString &password, const QString &code, Success success,
                             Failure failure, Finished finished)
{
    const QVariantMap parameters{
        {QStringLiteral("objects"), account},
        {QStringLiteral("password"), password.isEmpty() ? QStringLiteral("1") : password},
        {QStringLiteral("code"), code},
        {QStringLiteral("type"), codeType(account)},
        {QStringLiteral("channel"), m_store.string(channelStoreKey())},
    };
    send<LoginModel>(
        QStringLiteral("mac/member/login"), parameters,
        [this, account, success, failure](const LoginModel &reply) {
            finishSignIn(reply, account, false, success, failure);
        },
        failure, std::move(finished));
}

void LoginManager::sendCode(const QString &account, const QString &areaCode, Success success, Failure failure,
                            Finished finished)
{
    QVariantMap parameters{
        {QStringLiteral("objects"), account},
        {QStringLiteral("type"), codeType(account)},
    };
    if (!areaCode.isEmpty())
        parameters.insert(QStringLiteral("areacode"), areaCode);
    send<LoginModel>(
        QStringLiteral("mac/member/send_code"), parameters,
        [success](const LoginModel &) {
            if (success)
                success();
        },
        failure, std::move(finished));
}

void LoginManager::resetPassword(const QString &phone, const QString &password, const QString &captcha,
                                 Success success, Failure failure, Finished finished)
{
    const QVariantMap parameters{
        {QStringLiteral("phone"), phone},
        {QStringLiteral("password"), password},
        {QStringLiteral("captcha"), captcha},
    };
    send<LoginModel>(
        QStringLiteral("mac/User/ResetPassword"), parameters,
        [success](const LoginModel &) {
            if (success)
                success();
        },
        failure, std::move(finished));
}

void LoginManager::fetchServerTime(Success success, Failure failure, Finished finished)
{
    const QVariantMap parameters{
        {QStringLiteral("member_id"), StringHelper::integerValue(m_model.member_id)},
    };
    // The information belongs to the session that asked for it: a reply that
    // arrives after a sign-out or another sign-in is dropped.
    const QString askedFor = m_model.token;
    send<UserInfoModel>(
        QStringLiteral("mac/member/getServerTime"), parameters,
        [this, askedFor, success](const UserInfoModel &reply) {
            if (m_model.token != askedFor) {
                logInfo({QStringLiteral("session: user information of an ended session dropped")});
                return;
            }
            m_userModel = reply;
            save();
            if (success)
                success();
            postNotification(NotificationName::GetUserInfoSuccess());
        },
        failure, std::move(finished));
}
